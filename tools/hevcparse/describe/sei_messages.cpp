// SPDX-License-Identifier: MIT
#include "describe/sei_messages.h"

#include <cstring>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "input/nal_units.h"

namespace hevcparse {

namespace {

// ATSC A/53 captions in user_data_registered_itu_t_t35( ).
constexpr uint32_t kCountryUnitedStates = 0xB5; // itu_t_t35_country_code
constexpr uint32_t kProviderAtsc = 0x0031;      // itu_t_t35_provider_code
constexpr uint32_t kUserIdGa94 = 0x47413934;    // user_identifier 'GA94'
constexpr uint32_t kUserDataCcData = 0x03;      // user_data_type_code: cc_data( )
constexpr uint32_t kUuidBytes = 16;             // uuid_iso_iec_11578 u(128)

// Reads 192 bits, 24 bytes, in the order they are coded. The single end check after the last read
// gives the verdict, so m may already be filled when the result is false; callers go by the result
// and not by the values.
bool readMasteringDisplay(HevcBitReader *r, MasteringDisplay &m) {
    for (int c = 0; c < 3; ++c) {
        m.primaryX[c] = static_cast<uint16_t>(ZQPS_readBits(r, 16)); // display_primaries_x u(16)
        m.primaryY[c] = static_cast<uint16_t>(ZQPS_readBits(r, 16)); // display_primaries_y u(16)
    }
    m.whitePointX = static_cast<uint16_t>(ZQPS_readBits(r, 16)); // white_point_x u(16)
    m.whitePointY = static_cast<uint16_t>(ZQPS_readBits(r, 16)); // white_point_y u(16)
    m.maxLuminance = ZQPS_readBits(r, 32); // max_display_mastering_luminance u(32)
    m.minLuminance = ZQPS_readBits(r, 32); // min_display_mastering_luminance u(32)
    return ZQPS_checkRbspEnd(r) == 0;
}

bool readContentLightLevel(HevcBitReader *r, ContentLightLevel &c) {
    c.maxContentLightLevel = static_cast<uint16_t>(ZQPS_readBits(r, 16));    // u(16)
    c.maxPicAverageLightLevel = static_cast<uint16_t>(ZQPS_readBits(r, 16)); // u(16)
    return ZQPS_checkRbspEnd(r) == 0;
}

bool readRecoveryPoint(HevcBitReader *r, RecoveryPoint &p) {
    p.recoveryPocCnt = ZQPS_readSe(r);    // recovery_poc_cnt se(v)
    p.exactMatch = ZQPS_readFlag(r) != 0; // exact_match_flag u(1)
    p.brokenLink = ZQPS_readFlag(r) != 0; // broken_link_flag u(1)
    // Two things can fail here: the end check, and the se(v) read, which reports a bad code
    // through the value ZQPS_SE_INVALID.
    return ZQPS_checkRbspEnd(r) == 0 && p.recoveryPocCnt != ZQPS_SE_INVALID;
}

// time_code( ), D.2.27: the first clock timestamp that is present.
bool readTimeCode(HevcBitReader *r, bool &found, TimeCode &t) {
    found = false;
    const uint32_t numClockTs = ZQPS_readBits(r, 2); // num_clock_ts u(2)
    for (uint32_t i = 0; i < numClockTs; ++i) {
        if (ZQPS_readFlag(r) == 0) { // clock_timestamp_flag u(1)
            continue;
        }
        TimeCode ts;
        ZQPS_readBits(r, 1);                               // units_field_based_flag u(1)
        ZQPS_readBits(r, 5);                               // counting_type u(5)
        const bool full = ZQPS_readFlag(r);                // full_timestamp_flag u(1)
        ZQPS_readBits(r, 1);                               // discontinuity_flag u(1)
        ts.dropFrame = ZQPS_readFlag(r) != 0;              // cnt_dropped_flag u(1)
        ts.frames = static_cast<int>(ZQPS_readBits(r, 9)); // n_frames u(9)
        // A full timestamp has all three fields without flags. Otherwise each flag is present only
        // if the one before it was 1, so the nesting must stay. With seconds_flag 1 and
        // minutes_flag 0, seconds is set while minutes and hours keep their -1.
        if (full) {
            ts.seconds = static_cast<int>(ZQPS_readBits(r, 6)); // seconds_value u(6)
            ts.minutes = static_cast<int>(ZQPS_readBits(r, 6)); // minutes_value u(6)
            ts.hours = static_cast<int>(ZQPS_readBits(r, 5));   // hours_value u(5)
        } else if (ZQPS_readFlag(r)) {                          // seconds_flag u(1)
            ts.seconds = static_cast<int>(ZQPS_readBits(r, 6));
            if (ZQPS_readFlag(r)) { // minutes_flag u(1)
                ts.minutes = static_cast<int>(ZQPS_readBits(r, 6));
                if (ZQPS_readFlag(r)) { // hours_flag u(1)
                    ts.hours = static_cast<int>(ZQPS_readBits(r, 5));
                }
            }
        }
        const uint32_t offsetLength = ZQPS_readBits(r, 5); // time_offset_length u(5)
        // The offset is not kept, but its bits must be consumed for the next timestamp to start at
        // the right position.
        ZQPS_readBits(r, offsetLength);                    // time_offset_value i(v)
        // Later timestamps are parsed too, though only the first is kept, so that the end check
        // below covers the whole payload.
        if (!found) {
            t = ts;
            found = true;
        }
    }
    return ZQPS_checkRbspEnd(r) == 0;
}

// user_data_registered_itu_t_t35( ), D.2.5, holding A/53 cc_data( ). Other
// registered user data is left alone.
bool readUserDataRegistered(HevcBitReader *r, SeiUnit &out) {
    const uint32_t country = ZQPS_readBits(r, 8); // itu_t_t35_country_code b(8)
    if (country != kCountryUnitedStates) {
        return ZQPS_checkRbspEnd(r) == 0;
    }
    // The || stops at the first mismatch, so the reads happen in coded order and the cc_data
    // fields below are reached only when all three match.
    if (ZQPS_readBits(r, 16) != kProviderAtsc || ZQPS_readBits(r, 32) != kUserIdGa94 ||
        ZQPS_readBits(r, 8) != kUserDataCcData) {
        return ZQPS_checkRbspEnd(r) == 0;
    }
    ZQPS_readBits(r, 1);                          // process_em_data_flag
    ZQPS_readBits(r, 1);                          // process_cc_data_flag
    ZQPS_readBits(r, 1);                          // additional_data_flag
    const uint32_t ccCount = ZQPS_readBits(r, 5); // cc_count
    ZQPS_readBits(r, 8);                          // em_data
    // Counted locally and added after the end check, so a payload that fails it leaves the totals
    // in out untouched.
    int pairs608 = 0;
    int pairs708 = 0;
    // Each entry takes 24 bits whether valid or not. Invalid entries are still read to stay
    // aligned with the next one.
    for (uint32_t i = 0; i < ccCount; ++i) {
        ZQPS_readBits(r, 5);                       // marker_bits
        const bool valid = ZQPS_readFlag(r) != 0;  // cc_valid
        const uint32_t type = ZQPS_readBits(r, 2); // cc_type
        ZQPS_readBits(r, 16);                      // cc_data_1, cc_data_2
        if (valid) {
            ++(type < 2 ? pairs608 : pairs708);
        }
    }
    if (ZQPS_checkRbspEnd(r) != 0) {
        return false;
    }
    // Set even when no pair was valid or cc_count is 0; the pair counts tell which kind of
    // captions was really there.
    out.hasCaptions = true;
    out.cea608Pairs += pairs608;
    out.cea708Pairs += pairs708;
    return true;
}

// One payload of payloadType type; false when it does not fit its size.
bool readPayload(uint32_t type, bool suffix, const uint8_t *data, uint32_t size, SeiUnit &out) {
    HevcBitReader reader;
    // The cast cannot overflow: readSeiUnit refuses units above 2^30 bytes and has checked size
    // against what is left of the unit.
    ZQPS_initBitReader(&reader, data, static_cast<int32_t>(size));
    HevcBitReader *r = &reader;
    switch (type) {
    case kSeiMasteringDisplay:
        // This type counts only in a prefix SEI unit, as do the others with this test. In a suffix
        // unit it is passed over without being called malformed.
        if (suffix) {
            return true;
        }
        out.hasMasteringDisplay = readMasteringDisplay(r, out.masteringDisplay);
        return out.hasMasteringDisplay;
    case kSeiContentLightLevel:
        if (suffix) {
            return true;
        }
        out.hasContentLightLevel = readContentLightLevel(r, out.contentLightLevel);
        return out.hasContentLightLevel;
    case kSeiRecoveryPoint:
        if (suffix) {
            return true;
        }
        out.hasRecoveryPoint = readRecoveryPoint(r, out.recoveryPoint);
        return out.hasRecoveryPoint;
    case kSeiTimeCode: {
        if (suffix) {
            return true;
        }
        bool found = false;
        TimeCode t;
        const bool ok = readTimeCode(r, found, t);
        // The first time code in the unit wins. Later ones are still parsed, so a bad one is
        // reported, and one without any timestamp is no error.
        if (ok && found && !out.hasTimeCode) {
            out.hasTimeCode = true;
            out.timeCode = t;
        }
        return ok;
    }
    case kSeiUserDataRegistered:
        return readUserDataRegistered(r, out);
    case kSeiUserDataUnregistered:
        // This must come before the subtraction below, which is unsigned and would wrap to a huge
        // size for a payload of fewer than 16 bytes.
        if (size < kUuidBytes) {
            return false;
        }
        // Binary user data is not malformed; it just leaves hasText false, so the next
        // unregistered payload gets its turn.
        if (!out.hasText) {
            out.hasText = unregisteredText(data + kUuidBytes, size - kUuidBytes, out.text);
        }
        return true;
    case kSeiAlternativeTransfer:
        if (suffix) {
            return true;
        }
        out.preferredTransfer = static_cast<int>(ZQPS_readBits(r, 8)); // u(8)
        if (ZQPS_checkRbspEnd(r) != 0) {
            // Back to "none", since addSeiUnit takes any value of 0 or more as a real one.
            out.preferredTransfer = -1;
            return false;
        }
        return true;
    case kSeiDecodedPictureHash:
        if (!suffix) {
            return true;
        }
        // Only the type is read, not the digest after it. The value means something only when
        // hasPictureHash is true.
        out.pictureHashType = static_cast<int>(ZQPS_readBits(r, 8)); // hash_type u(8)
        out.hasPictureHash = ZQPS_checkRbspEnd(r) == 0;
        return out.hasPictureHash;
    default:
        return true;
    }
}

// payloadType or payloadSize: a run of 0xFF bytes, each adding 255, then the
// last byte. False when the unit ends first.
bool readSeiNumber(const uint8_t *&p, const uint8_t *end, uint32_t &value) {
    // Bytes FF FF 05 give 255 + 255 + 5 = 515, and a lone 00 gives 0. p is the caller's own cursor
    // and ends up just after the number. On failure it may have moved part of the way, so the
    // caller must stop reading.
    value = 0;
    while (p < end && *p == 0xFF) {
        value += 255;
        ++p;
        if (value > (1u << 24)) {
            return false; // no payload of a unit this checker holds is that large
        }
    }
    if (p >= end) {
        return false;
    }
    value += *p++;
    return true;
}

// more_rbsp_data( ) between messages: false when what is left is
// rbsp_trailing_bits( ) (0x80, then zero bytes) or nothing.
bool moreRbspData(const uint8_t *p, const uint8_t *end) {
    // Works on a local copy of end. The bytes 80 00 00 shrink to a single 80, which is the
    // trailing bits, so the answer is false; nothing but zeros shrinks to an empty range, also
    // false.
    while (end > p && end[-1] == 0) {
        --end;
    }
    return end - p > 1 || (end - p == 1 && *p != 0x80);
}

} // namespace

bool readSeiUnit(const uint8_t *nal, size_t size, SeiUnit &out) {
    out = SeiUnit();
    // The lower bound covers the two header bytes read next; the upper one keeps the int32_t casts
    // here and in readPayload in range.
    if (size < 2 || size > (size_t{1} << 30)) {
        return false;
    }
    const int type = readNalHeader(nal, size).type;
    if (!isSeiType(type)) {
        return false;
    }
    const bool suffix = type == kNalSuffixSei;
    // A copy, because the emulation prevention bytes are removed in place and the caller's data is
    // const. They have to go before parsing, as payload sizes do not count them.
    std::vector<uint8_t> rbsp(nal + 2, nal + size);
    const auto length = static_cast<size_t>(
        ZQPS_removeEmulationPrevention(rbsp.data(), static_cast<int32_t>(rbsp.size())));
    const uint8_t *p = rbsp.data();
    const uint8_t *const end = p + length;
    while (moreRbspData(p, end)) {
        uint32_t payloadType = 0;
        uint32_t payloadSize = 0;
        // Without a readable type and size there is no way to find the next message, so the rest
        // of the unit is given up. This adds to malformed but not to messages.
        if (!readSeiNumber(p, end, payloadType) || !readSeiNumber(p, end, payloadSize)) {
            ++out.malformed;
            break;
        }
        ++out.messages;
        const auto left = static_cast<size_t>(end - p);
        // p + payloadSize would pass the end of the buffer, so the loop must stop before
        // readPayload sees it.
        if (payloadSize > left) {
            ++out.malformed;
            break;
        }
        if (!readPayload(payloadType, suffix, p, payloadSize, out)) {
            ++out.malformed;
        }
        // Moves by the coded size and not by what readPayload consumed, so one bad or unread
        // payload does not disturb the messages after it.
        p += payloadSize;
    }
    return true;
}

// Counters add up over the stream, while single values such as the mastering display keep the
// first one seen. Later units with different values do not replace it.
void addSeiUnit(SeiSummary &s, const SeiUnit &u, uint64_t au) {
    ++s.units;
    s.messages += static_cast<uint64_t>(u.messages);
    s.malformed += static_cast<uint64_t>(u.malformed);
    if (u.hasMasteringDisplay && !s.hasMasteringDisplay) {
        s.hasMasteringDisplay = true;
        s.masteringDisplay = u.masteringDisplay;
    }
    if (u.hasContentLightLevel && !s.hasContentLightLevel) {
        s.hasContentLightLevel = true;
        s.contentLightLevel = u.contentLightLevel;
    }
    if (u.hasCaptions) {
        // Several caption units in one access unit count once: units in access units 7, 7 and 9
        // make 2. Only the last number is remembered, so units must arrive in stream order. The
        // test for 0 is needed because lastCaptionAu starts at 0 and would hide captions in access
        // unit 0.
        if (s.captionUnits == 0 || s.lastCaptionAu != au) {
            ++s.captionUnits;
        }
        s.lastCaptionAu = au;
        s.cea608 = s.cea608 || u.cea608Pairs > 0;
        s.cea708 = s.cea708 || u.cea708Pairs > 0;
    }
    if (u.hasRecoveryPoint) {
        // Counts on after the list is full, so the total stays right while memory stays bounded.
        ++s.recoveryPointCount;
        if (s.recoveryPoints.size() < kMaxRecoveryPointsKept) {
            s.recoveryPoints.push_back({au, u.recoveryPoint});
        }
    }
    if (u.hasTimeCode) {
        ++s.timeCodeCount;
        if (!s.hasTimeCode) {
            s.hasTimeCode = true;
            s.firstTimeCode = u.timeCode;
        }
    }
    if (u.preferredTransfer >= 0 && s.preferredTransfer < 0) {
        s.preferredTransfer = u.preferredTransfer;
    }
    if (u.hasText && !s.hasText) {
        s.hasText = true;
        s.text = u.text;
    }
    if (u.hasPictureHash) {
        // Tested before the increment, so 0 still means that this is the first hash.
        if (s.pictureHashCount == 0) {
            s.pictureHashType = u.pictureHashType;
        }
        ++s.pictureHashCount;
    }
}

void readSeiOfAccessUnit(const uint8_t *data, size_t size, uint64_t au, SeiSummary &summary) {
    std::vector<NalUnit> units;
    listNalUnits(data, size, units);
    for (const NalUnit &n : units) {
        // Without the zero bytes at the end of the access unit, as before
        // the next start code.
        size_t length = n.length;
        while (length > 0 && data[n.offset + length - 1] == 0) {
            --length;
        }
        SeiUnit unit;
        // A unit of nothing but zeros has length 0 by now and fails the first test. The layer and
        // type tests spare other units the copy made in readSeiUnit.
        if (length >= 2 && n.layer == 0 && isSeiType(n.type) &&
            readSeiUnit(data + n.offset, length, unit)) {
            addSeiUnit(summary, unit, au);
        }
    }
}

const char *pictureHashName(int hashType) {
    switch (hashType) {
    case 0:
        return "MD5";
    case 1:
        return "CRC";
    case 2:
        return "checksum";
    default:
        return "unknown";
    }
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trimmed(const std::string &s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && isBlank(s[begin])) {
        ++begin;
    }
    while (end > begin && isBlank(s[end - 1])) {
        --end;
    }
    // For a blank string begin has reached end, and the result is empty.
    return s.substr(begin, end - begin);
}

// What follows "options:" in text, trimmed; empty without.
std::string optionsOf(const std::string &text) {
    const size_t at = text.find("options:");
    return at == std::string::npos ? std::string() : trimmed(text.substr(at + 8));
}

} // namespace

bool unregisteredText(const uint8_t *data, size_t size, std::string &text) {
    text.clear();
    bool visible = false;
    size_t length = 0;
    // Every byte up to the NUL is checked, even those past the length kept below: a control byte
    // at offset 5000 rejects the text although only 4096 bytes would be stored. Bytes above 0x7E
    // are rejected too, so text with UTF-8 accents does not pass.
    for (; length < size && data[length] != 0; ++length) {
        const uint8_t c = data[length];
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t' || c == '\r' || c == '\n')) {
            return false;
        }
        visible = visible || (c != ' ' && c >= 0x20);
    }
    if (!visible) {
        return false;
    }
    text.assign(reinterpret_cast<const char *>(data),
                length < kMaxEncoderText ? length : kMaxEncoderText);
    return true;
}

EncoderInfo encoderOf(const std::string &text) {
    EncoderInfo e;
    const std::string t = trimmed(text);
    // x265: "x265 (build 199) - 3.5+1-f0c1022b6:[Linux][GCC 12.2.0][64 bit] 8bit+10bit -
    // H.265/HEVC codec - ... - options: cpuid=... ".
    if (t.compare(0, 11, "x265 (build") == 0) {
        // In the example above, the first " - " follows "(build 199)". The version starts 3
        // characters later and ends at the colon, which gives "x265 3.5+1-f0c1022b6". If no dash
        // or no version is found, control falls through to the general case.
        const size_t dash = t.find(" - ");
        if (dash != std::string::npos) {
            const size_t begin = dash + 3;
            const size_t end = t.find_first_of(":[ ", begin);
            const std::string version =
                t.substr(begin, (end == std::string::npos ? t.size() : end) - begin);
            if (!version.empty()) {
                e.name = "x265 " + version;
                // Searches the whole text, whereas the general case below looks only at the first
                // line.
                e.settings = optionsOf(t);
                return e;
            }
        }
    }
    std::string line = t.substr(0, t.find_first_of("\r\n"));
    // Taken before line is cut at "options:", which would lose the settings.
    e.settings = optionsOf(line);
    const size_t options = line.find("options:");
    if (options != std::string::npos) {
        line.resize(options);
        line = trimmed(line);
        // "NAME - options: a=1" has become "NAME -" here; dropping the dash and blanks leaves
        // "NAME", with "a=1" already in settings.
        while (!line.empty() && (line.back() == '-' || isBlank(line.back()))) {
            line.pop_back(); // "NAME - options: ..."
        }
    }
    e.name = trimmed(line);
    // Text that begins with its options has no name. The dash keeps it apart from blank text,
    // which is the case that gives an empty name.
    if (e.name.empty() && !e.settings.empty()) {
        e.name = "-";
    }
    return e;
}

const char *hdrFormatName(int transfer, int primaries, const SeiSummary &sei) {
    constexpr int kPq = 16;        // SMPTE ST 2084
    constexpr int kHlg = 18;       // ARIB STD-B67
    constexpr int kBt2020Ten = 14; // what HLG streams signal for older decoders
    constexpr int kBt2020 = 9;
    if (transfer == kPq) {
        // Either kind of metadata is enough with BT.2020 primaries. With other primaries only the
        // mastering display counts, so content light level alone gives "PQ without mastering
        // data".
        if (primaries == kBt2020 && (sei.hasMasteringDisplay || sei.hasContentLightLevel)) {
            return "HDR10";
        }
        return sei.hasMasteringDisplay ? "PQ" : "PQ without mastering data";
    }
    // Transfer 14 by itself is SDR; it takes the SEI's preferred 18 to make it HLG. That
    // preference has no effect with any other transfer value.
    if (transfer == kHlg || (transfer == kBt2020Ten && sei.preferredTransfer == kHlg)) {
        return "HLG";
    }
    return "SDR";
}

} // namespace hevcparse
