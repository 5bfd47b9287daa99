// SPDX-License-Identifier: MIT
// The few SEI messages (H.265 clause 7.3.5 and Annex D) that stream
// engineers look for: HDR10's mastering display colour volume and content
// light level, closed captions carried as ATSC A/53 user data, recovery
// points, time codes, the decoded picture hash, the alternative transfer
// characteristics of HLG, and the encoder's own text in unregistered user
// data. The library skips SEI NAL
// units, so the checker reads these payloads itself, with the library's bit
// reader, after removing emulation prevention. Nothing here judges a stream:
// a payload that does not fit its unit is counted and otherwise ignored.
#ifndef HEVCPARSE_SEI_MESSAGES_H
#define HEVCPARSE_SEI_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hevcparse {

// SEI payloadType values (H.265 Table D.1 and clause 7.3.5).
enum SeiPayloadType : uint32_t {
    kSeiUserDataRegistered = 4,   // user_data_registered_itu_t_t35
    kSeiUserDataUnregistered = 5, // a 16-byte UUID, then anything
    kSeiRecoveryPoint = 6,
    kSeiDecodedPictureHash = 132, // suffix SEI
    kSeiTimeCode = 136,
    kSeiMasteringDisplay = 137, // mastering_display_colour_volume
    kSeiContentLightLevel = 144,
    kSeiAlternativeTransfer = 147, // alternative_transfer_characteristics
};

// The longest encoder text kept; the rest is cut.
constexpr size_t kMaxEncoderText = 4096;

// mastering_display_colour_volume( ): chromaticities in units of 0.00002,
// luminances in units of 0.0001 cd/m2, as coded. The primaries in the order
// sent: H.265 advises green, blue, red for c = 0, 1, 2.
struct MasteringDisplay {
    uint16_t primaryX[3] = {0, 0, 0};
    uint16_t primaryY[3] = {0, 0, 0};
    uint16_t whitePointX = 0;
    uint16_t whitePointY = 0;
    uint32_t maxLuminance = 0;
    uint32_t minLuminance = 0;
};

// content_light_level_info( ), in cd/m2.
struct ContentLightLevel {
    uint16_t maxContentLightLevel = 0;
    uint16_t maxPicAverageLightLevel = 0;
};

struct RecoveryPoint {
    int32_t recoveryPocCnt = 0;
    bool exactMatch = false;
    bool brokenLink = false;
};

// The first clock timestamp of a time_code( ) with clock_timestamp_flag 1.
// Fields that the timestamp leaves out (full_timestamp_flag 0) are -1.
struct TimeCode {
    int hours = -1;
    int minutes = -1;
    int seconds = -1;
    int frames = 0;
    bool dropFrame = false; // cnt_dropped_flag
};

// What the SEI messages of one NAL unit say.
struct SeiUnit {
    int messages = 0;  // sei_message( )s read
    int malformed = 0; // messages whose payload ran past the unit or their size
    bool hasMasteringDisplay = false;
    MasteringDisplay masteringDisplay;
    bool hasContentLightLevel = false;
    ContentLightLevel contentLightLevel;
    bool hasRecoveryPoint = false;
    RecoveryPoint recoveryPoint;
    bool hasTimeCode = false;
    TimeCode timeCode;
    // ATSC A/53 cc_data( ) in user_data_registered_itu_t_t35 (country 0xB5,
    // provider 0x0031, 'GA94', type 0x03): valid caption byte pairs, by kind.
    bool hasCaptions = false;
    int cea608Pairs = 0; // cc_type 0 and 1
    int cea708Pairs = 0; // cc_type 2 and 3 (DTVCC)
    bool hasPictureHash = false;
    int pictureHashType = -1;   // hash_type: 0 MD5, 1 CRC, 2 checksum
    int preferredTransfer = -1; // preferred_transfer_characteristics, -1 none
    // The first user_data_unregistered( ) whose payload behind its UUID is
    // printable text (up to a NUL): what encoders write about themselves.
    bool hasText = false;
    std::string text;
};

// Reads the SEI NAL unit nal[0..size): its two-byte header (type 39, prefix,
// or 40, suffix) and sei_rbsp( ) with emulation prevention still in. False
// when it is not an SEI unit or is shorter than its header.
bool readSeiUnit(const uint8_t *nal, size_t size, SeiUnit &out);

// What a stream's SEI messages said, gathered unit by unit.
struct SeiSummary {
    uint64_t units = 0; // SEI NAL units read
    uint64_t messages = 0;
    uint64_t malformed = 0;
    bool hasMasteringDisplay = false; // the first one's values
    MasteringDisplay masteringDisplay;
    bool hasContentLightLevel = false;
    ContentLightLevel contentLightLevel;
    uint64_t captionUnits = 0; // access units with A/53 captions
    uint64_t lastCaptionAu = 0;
    bool cea608 = false;
    bool cea708 = false;
    struct RecoveryAt {
        uint64_t au;
        RecoveryPoint point;
    };
    std::vector<RecoveryAt> recoveryPoints; // at most kMaxRecoveryPointsKept
    uint64_t recoveryPointCount = 0;
    uint64_t timeCodeCount = 0;
    bool hasTimeCode = false; // the first one
    TimeCode firstTimeCode;
    uint64_t pictureHashCount = 0; // units carrying a decoded picture hash
    int pictureHashType = -1;      // that of the first
    int preferredTransfer = -1;    // the first alternative transfer SEI's, -1 none
    bool hasText = false;          // the first unregistered user data text
    std::string text;
};

constexpr size_t kMaxRecoveryPointsKept = 1000;

// Adds one unit's messages, found in access unit au.
void addSeiUnit(SeiSummary &summary, const SeiUnit &unit, uint64_t au);

// Reads every base-layer SEI NAL unit of an Annex-B access unit into
// summary.
void readSeiOfAccessUnit(const uint8_t *data, size_t size, uint64_t au, SeiSummary &summary);

const char *pictureHashName(int hashType);

// Whether the payload of a user_data_unregistered( ) behind its UUID,
// data[0..size), is text: printable ASCII, tabs and line breaks, up to a NUL
// or the end, with at least one character other than a space; then its text,
// cut at kMaxEncoderText bytes.
bool unregisteredText(const uint8_t *data, size_t size, std::string &text);

// What an encoder's text says of it: x265's "x265 (build N) - VERSION:[...]
// ... - options: ..." gives "x265 VERSION" and the options; any other text
// its first line, trimmed, and what follows "options:" on it. Empty name for
// blank text.
struct EncoderInfo {
    std::string name;
    std::string settings; // empty when the text names no options
};
EncoderInfo encoderOf(const std::string &text);

// The HDR format of a stream from the VUI's transfer_characteristics and
// colour_primaries and what its SEI said: "HDR10" (PQ, BT.2020 primaries,
// mastering display and/or content light level), "PQ without mastering
// data", "PQ" (mastering data, other primaries), "HLG" (transfer 18, or 14
// with an alternative transfer of 18), else "SDR".
const char *hdrFormatName(int transferCharacteristics, int colourPrimaries, const SeiSummary &sei);

} // namespace hevcparse

#endif
