// SPDX-License-Identifier: MIT
// Real streams damaged where their headers end and where their pictures
// break the order of leading and trailing pictures: a slice segment header
// cut in the middle, byte_alignment( ) bits flipped, parameter sets without
// or with wrong rbsp_trailing_bits, an IRAP picture dropped in front of its
// leading pictures, pictures relabelled between leading and trailing, and a
// P or B slice whose reference picture set uses no picture. Each damaged copy
// of a stream is fed through a fresh context up to its damaged packet: that
// packet has to be refused with the code of its kind, and every packet before
// it has to give what the clean stream gives.
//
// Where a slice segment header ends comes from slice_header_ends.tsv (FFmpeg's
// trace_headers, tests/data/make_slice_ends.py); where a reference picture set
// keeps its used_by_curr_pic flags comes from trace_headers at run time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ZqHevcParser.h"
#include "bitstream/emulation_prevention.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// NAL unit types (H.265 Table 7-1).
constexpr int kTrailN = 0, kTrailR = 1, kRadlN = 6, kRadlR = 7, kRaslN = 8, kRaslR = 9;
constexpr int kVps = 32, kSps = 33, kPps = 34;

bool isSliceSegment(int type) {
    return (type >= 0 && type <= 9) || (type >= 16 && type <= 21);
}
bool isIrap(int type) {
    return type >= 16 && type <= 23;
}
bool isRadl(int type) {
    return type == kRadlN || type == kRadlR;
}
bool isRasl(int type) {
    return type == kRaslN || type == kRaslR;
}
bool isLeading(int type) {
    return isRadl(type) || isRasl(type);
}
bool isTrailing(int type) {
    return type >= 0 && type <= 5;
}
// The IRAP types whose pictures may have RADL pictures (H.265 7.4.2.2).
bool allowsRadl(int irapType) {
    return irapType == 16 || irapType == 17 || irapType == 19 || irapType == 21;
}

// One NAL unit of a packet: the bytes behind its start code, without the
// zero bytes in front of the next start code.
struct Unit {
    size_t begin;
    size_t end;
    int type;
};

// The units of a packet as the library's start code search finds them; the
// zero bytes that end the packet are not the last unit's.
std::vector<Unit> unitsOf(const Bytes &p) {
    std::vector<Unit> units;
    for (const NalUnitSpan &span : nalUnitSpansOf(p)) {
        Unit u{span.begin, span.end, -1};
        while (u.end > u.begin && p[u.end - 1] == 0) {
            --u.end;
        }
        u.type = u.end - u.begin >= 2 ? (p[u.begin] >> 1) & 0x3F : -1;
        units.push_back(u);
    }
    return units;
}

// The RBSP of a unit: the bytes behind its two-byte header without the
// emulation prevention bytes (H.265 7.4.2).
Bytes rbspOf(const Bytes &p, const Unit &u) {
    Bytes out(p.begin() + static_cast<std::ptrdiff_t>(u.begin + 2),
              p.begin() + static_cast<std::ptrdiff_t>(u.end));
    out.resize(static_cast<size_t>(
        ZQPS_removeEmulationPrevention(out.data(), static_cast<int32_t>(out.size()))));
    return out;
}

// The packet with the unit's RBSP replaced (emulation prevention added
// again), everything around it kept.
Bytes withRbsp(const Bytes &p, const Unit &u, const Bytes &rbsp) {
    Bytes out(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(u.begin + 2));
    const Bytes payload = addEmulationPrevention(rbsp);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(u.end), p.end());
    return out;
}

// The lowest set bit of a byte (0 for 0).
uint8_t lowestOne(uint8_t b) {
    return static_cast<uint8_t>(b & (~b + 1u));
}

// The first and the last of the bits below a byte's lowest set bit one.
std::vector<uint8_t> bitsBelow(uint8_t one) {
    std::vector<uint8_t> bits;
    if (one > 1) {
        bits.push_back(static_cast<uint8_t>(one >> 1));
    }
    if (one > 2) {
        bits.push_back(1);
    }
    return bits;
}

// (access unit, slice segment of the unit) -> nal_unit_type and the number of
// RBSP bytes of the header behind the NAL unit header, for one stream.
using HeaderEnds = std::map<std::pair<size_t, size_t>, std::pair<int, size_t>>;

// The rows of slice_header_ends.tsv by stream.
std::map<std::string, HeaderEnds> loadHeaderEnds() {
    std::map<std::string, HeaderEnds> ends;
    for (const auto &[key, end] : loadSliceHeaderEnds()) {
        const auto &[stream, au, slice] = key;
        ends[stream][{static_cast<size_t>(au), static_cast<size_t>(slice)}] = {end.type, end.bytes};
    }
    return ends;
}

// A clean stream with what the library says about it.
struct Stream {
    StreamRecord record;
    std::vector<Bytes> aus;
    std::vector<std::vector<Unit>> units;
    std::vector<PacketOutcome> clean;
    HeaderEnds headerEnds;

    // The type of the first slice segment of the access unit, -1 without one.
    int pictureType(size_t au) const {
        for (const Unit &u : units[au]) {
            if (isSliceSegment(u.type)) {
                return u.type;
            }
        }
        return -1;
    }
    std::vector<const Unit *> slices(size_t au) const {
        std::vector<const Unit *> out;
        for (const Unit &u : units[au]) {
            if (isSliceSegment(u.type)) {
                out.push_back(&u);
            }
        }
        return out;
    }
    bool cleanOk(size_t au) const { return clean[au].rc == HEVCPARSER_OK; }
    // The last IRAP picture up to au in decoding order.
    std::optional<size_t> irapOf(size_t au) const {
        for (size_t i = au + 1; i-- > 0;) {
            if (isIrap(pictureType(i))) {
                return i;
            }
        }
        return std::nullopt;
    }
};

const std::vector<Stream> &corpus() {
    static const std::vector<Stream> streams = [] {
        std::vector<Stream> out;
        std::map<std::string, HeaderEnds> ends = loadHeaderEnds();
        SilencedStdout quiet;
        for (StreamRecord &r : projectStreams()) {
            // Its SPS is broken: every picture fails before any damage.
            if (r.name.rfind("NONCONFORMANT", 0) == 0) {
                continue;
            }
            Stream s;
            s.clean = parseStream(r);
            for (size_t i = 0; i < r.units.size(); ++i) {
                s.aus.push_back(r.accessUnit(i));
                s.units.push_back(unitsOf(s.aus.back()));
            }
            s.headerEnds = std::move(ends[r.name]);
            s.record = std::move(r);
            out.push_back(std::move(s));
        }
        return out;
    }();
    return streams;
}

// One damaged copy: the clean access units fed first, then the damaged
// packet, which must give `expected`.
struct Copy {
    std::string where;
    std::vector<size_t> before;
    Bytes damaged;
    int32_t expected;
};

std::vector<size_t> upTo(size_t au) {
    std::vector<size_t> v;
    for (size_t i = 0; i < au; ++i) {
        v.push_back(i);
    }
    return v;
}

using Generator = std::function<std::vector<Copy>(const Stream &)>;

struct Kind {
    std::string name;
    Generator make;
};

// ---- Slice segment headers -------------------------------------------------

// New RBSPs of a slice segment whose header takes headerBytes bytes, each
// with a label.
using SliceDamage =
    std::function<std::vector<std::pair<std::string, Bytes>>(const Bytes &, size_t headerBytes)>;

// The slice segments damaged: the first of the first picture, the first of
// the first picture that is not an IRAP picture, and the last of the first
// picture in several slice segments.
std::vector<std::pair<size_t, size_t>> sliceTargets(const Stream &s) {
    std::optional<std::pair<size_t, size_t>> first, nonIrap, last;
    for (size_t au = 0; au < s.aus.size(); ++au) {
        const size_t n = s.slices(au).size();
        if (n == 0 || !s.cleanOk(au)) {
            continue;
        }
        if (!first) {
            first = {au, 0};
        }
        if (!nonIrap && !isIrap(s.pictureType(au))) {
            nonIrap = {au, 0};
        }
        if (!last && n > 1) {
            last = {au, n - 1};
        }
    }
    std::vector<std::pair<size_t, size_t>> out;
    for (const auto &t : {first, nonIrap, last}) {
        if (t && std::find(out.begin(), out.end(), *t) == out.end()) {
            out.push_back(*t);
        }
    }
    return out;
}

Generator sliceKind(SliceDamage damage) {
    return [damage](const Stream &s) {
        std::vector<Copy> copies;
        if (s.headerEnds.empty()) {
            ADD_FAILURE() << s.record.name << ": no rows in slice_header_ends.tsv";
            return copies;
        }
        for (const auto &[au, slice] : sliceTargets(s)) {
            const std::string where =
                "au " + std::to_string(au) + " slice " + std::to_string(slice);
            const Unit &u = *s.slices(au)[slice];
            const auto end = s.headerEnds.find({au, slice});
            if (end == s.headerEnds.end() || end->second.first != u.type) {
                ADD_FAILURE() << s.record.name << " " << where
                              << ": not in slice_header_ends.tsv with its type " << u.type;
                continue;
            }
            const size_t headerBytes = end->second.second;
            const Bytes rbsp = rbspOf(s.aus[au], u);
            // The header ends before the unit, in a byte that holds
            // alignment_bit_equal_to_one, and the unit is rebuilt exactly.
            if (headerBytes == 0 || headerBytes >= rbsp.size() || rbsp[headerBytes - 1] == 0 ||
                withRbsp(s.aus[au], u, rbsp) != s.aus[au]) {
                ADD_FAILURE() << s.record.name << " " << where << ": header of " << headerBytes
                              << " bytes does not fit the unit of " << rbsp.size();
                continue;
            }
            for (auto &[label, damaged] : damage(rbsp, headerBytes)) {
                copies.push_back({where + ": " + label, upTo(au), withRbsp(s.aus[au], u, damaged),
                                  HEVCPARSER_ERR_SLICE_NAL});
            }
        }
        return copies;
    };
}

// The unit ends in the middle of its header: half its bytes kept (fewer
// when the last kept one would be a zero byte).
std::vector<std::pair<std::string, Bytes>> cutInHeader(const Bytes &rbsp, size_t headerBytes) {
    size_t keep = headerBytes / 2;
    while (keep > 1 && rbsp[keep - 1] == 0) {
        --keep;
    }
    if (keep == 0 || rbsp[keep - 1] == 0) {
        return {};
    }
    return {{"cut to " + std::to_string(keep) + " of its " + std::to_string(headerBytes) +
                 " header bytes",
             Bytes(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(keep))}};
}

// byte_alignment( ) (H.265 7.3.2.12) fills the header's last byte: its lowest
// set bit is alignment_bit_equal_to_one, the bits below it
// alignment_bit_equal_to_zero.
std::vector<std::pair<std::string, Bytes>> alignmentOneCleared(const Bytes &rbsp,
                                                               size_t headerBytes) {
    Bytes d = rbsp;
    d[headerBytes - 1] = static_cast<uint8_t>(d[headerBytes - 1] & ~lowestOne(d[headerBytes - 1]));
    return {{"alignment_bit_equal_to_one 0", d}};
}

std::vector<std::pair<std::string, Bytes>> alignmentZeroSet(const Bytes &rbsp, size_t headerBytes) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const uint8_t bit : bitsBelow(lowestOne(rbsp[headerBytes - 1]))) {
        Bytes d = rbsp;
        d[headerBytes - 1] = static_cast<uint8_t>(d[headerBytes - 1] | bit);
        out.push_back({bit == 1 ? "last alignment_bit_equal_to_zero 1"
                                : "first alignment_bit_equal_to_zero 1",
                       d});
    }
    return out;
}

// ---- Parameter sets --------------------------------------------------------

int32_t codeOf(int paramSetType) {
    return paramSetType == kVps   ? HEVCPARSER_ERR_VPS_NAL
           : paramSetType == kSps ? HEVCPARSER_ERR_SPS_NAL
                                  : HEVCPARSER_ERR_PPS_NAL;
}

// New RBSPs of a parameter set, each with a label.
using SetDamage = std::function<std::vector<std::pair<std::string, Bytes>>(const Bytes &)>;

// The first unit of the type in the first and in the last access unit that
// has one.
Generator paramSetKind(int type, SetDamage damage) {
    return [type, damage](const Stream &s) {
        std::vector<size_t> aus;
        for (size_t au = 0; au < s.aus.size(); ++au) {
            for (const Unit &u : s.units[au]) {
                if (u.type == type && s.cleanOk(au)) {
                    aus.push_back(au);
                    break;
                }
            }
        }
        if (aus.size() > 2) {
            aus.erase(aus.begin() + 1, aus.end() - 1);
        }
        std::vector<Copy> copies;
        for (const size_t au : aus) {
            for (const Unit &u : s.units[au]) {
                if (u.type != type) {
                    continue;
                }
                const Bytes rbsp = rbspOf(s.aus[au], u);
                if (rbsp.empty() || rbsp.back() == 0 || withRbsp(s.aus[au], u, rbsp) != s.aus[au]) {
                    ADD_FAILURE() << s.record.name << " au " << au << ": unit of type " << type
                                  << " cannot be rebuilt";
                    break;
                }
                for (auto &[label, damaged] : damage(rbsp)) {
                    copies.push_back({"au " + std::to_string(au) + ": " + label, upTo(au),
                                      withRbsp(s.aus[au], u, damaged), codeOf(type)});
                }
                break;
            }
        }
        return copies;
    };
}

// rbsp_trailing_bits( ) (H.265 7.3.2.11): the lowest set bit of the last byte
// is rbsp_stop_one_bit.
//
// The last element ends on a byte boundary (the last byte is 0x80): the
// byte dropped, so the set ends right behind its last element.
std::vector<std::pair<std::string, Bytes>> trailingByteDropped(const Bytes &rbsp) {
    if (rbsp.size() < 2 || rbsp.back() != 0x80 || rbsp[rbsp.size() - 2] == 0) {
        return {};
    }
    return {{"last byte 0x80 dropped", Bytes(rbsp.begin(), rbsp.end() - 1)}};
}

// The stop bit cleared where the last byte keeps a bit of the last element
// (a last byte of only the stop bit cannot end a unit once cleared).
std::vector<std::pair<std::string, Bytes>> stopBitCleared(const Bytes &rbsp) {
    const auto cleared = static_cast<uint8_t>(rbsp.back() & ~lowestOne(rbsp.back()));
    if (cleared == 0) {
        return {};
    }
    Bytes d = rbsp;
    d.back() = cleared;
    char label[64];
    std::snprintf(label, sizeof label, "last byte 0x%02X -> 0x%02X", rbsp.back(), cleared);
    return {{label, d}};
}

// A 1 among the rbsp_alignment_zero_bit: the first and the last of them.
std::vector<std::pair<std::string, Bytes>> alignmentZeroOfSetSet(const Bytes &rbsp) {
    std::vector<std::pair<std::string, Bytes>> out;
    for (const uint8_t bit : bitsBelow(lowestOne(rbsp.back()))) {
        Bytes d = rbsp;
        d.back() = static_cast<uint8_t>(d.back() | bit);
        char label[64];
        std::snprintf(label, sizeof label, "last byte 0x%02X -> 0x%02X", rbsp.back(), d.back());
        out.push_back({label, d});
    }
    return out;
}

// ---- Picture order ---------------------------------------------------------

// The access unit with every slice segment relabelled by newType( old ).
Bytes relabelled(const Stream &s, size_t au, const std::function<int(int)> &newType) {
    Bytes d = s.aus[au];
    for (const Unit &u : s.units[au]) {
        if (isSliceSegment(u.type)) {
            d[u.begin] = static_cast<uint8_t>((d[u.begin] & 0x81) | (newType(u.type) << 1));
        }
    }
    return d;
}

std::string picture(const Stream &s, size_t au) {
    std::string out = "au " + std::to_string(au) + " (type " + std::to_string(s.pictureType(au));
    if (s.record.units[au].poc) {
        out += ", POC " + std::to_string(*s.record.units[au].poc);
    }
    return out + ")";
}

// An IRAP picture dropped that follows a trailing picture and is followed by
// a leading picture: the leading picture now belongs to the previous IRAP
// picture and follows one of its trailing pictures in decoding order
// (H.265 7.4.2.2). The first such IRAP picture of each stream.
std::vector<Copy> irapDropped(const Stream &s) {
    for (size_t d = 1; d + 1 < s.aus.size(); ++d) {
        if (isIrap(s.pictureType(d)) && isLeading(s.pictureType(d + 1)) &&
            isTrailing(s.pictureType(d - 1)) && s.cleanOk(d - 1)) {
            return {
                {picture(s, d) + " dropped, " + picture(s, d + 1) + " behind " + picture(s, d - 1),
                 upTo(d), s.aus[d + 1], HEVCPARSER_ERR_SLICE_NAL}};
        }
    }
    return {};
}

// A trailing picture relabelled as a leading one (TRAIL_N to RADL_N, TRAIL_R
// to RADL_R): its count is above its IRAP picture's, where a leading picture
// precedes its IRAP picture in output order (H.265 7.4.2.2). The first
// trailing picture of the stream (mostly behind an IDR_N_LP picture, which
// has no leading pictures either), and the first one whose IRAP picture may
// have RADL pictures (there only the count is wrong).
std::vector<Copy> trailingToLeading(const Stream &s) {
    std::vector<size_t> picked;
    bool any = false, radlAllowed = false;
    for (size_t au = 0; au < s.aus.size(); ++au) {
        const int type = s.pictureType(au);
        const std::optional<size_t> irap = s.irapOf(au);
        if ((type != kTrailN && type != kTrailR) || !irap || !s.cleanOk(au)) {
            continue;
        }
        const bool allows = allowsRadl(s.pictureType(*irap));
        if (!any || (allows && !radlAllowed)) {
            picked.push_back(au);
        }
        any = true;
        radlAllowed = radlAllowed || allows;
    }
    std::vector<Copy> copies;
    for (const size_t au : picked) {
        copies.push_back({picture(s, au) + " as RADL, IRAP " + picture(s, *s.irapOf(au)), upTo(au),
                          relabelled(s, au, [](int t) { return t == kTrailN ? kRadlN : kRadlR; }),
                          HEVCPARSER_ERR_SLICE_NAL});
    }
    return copies;
}

// A leading picture relabelled as a trailing one (RADL_N and RASL_N to
// TRAIL_N, RADL_R and RASL_R to TRAIL_R): its count is below its IRAP
// picture's, where a trailing picture follows it in output order
// (H.265 7.4.2.2). The first RADL and the first RASL picture of the stream
// whose packet gives 0 (a RASL picture also uses pictures in front of its
// IRAP picture, which a trailing picture may not).
std::vector<Copy> leadingToTrailing(const Stream &s) {
    std::vector<Copy> copies;
    bool radl = false, rasl = false;
    for (size_t au = 0; au < s.aus.size(); ++au) {
        const int type = s.pictureType(au);
        if (!s.cleanOk(au) || !s.irapOf(au) ||
            !((isRadl(type) && !radl) || (isRasl(type) && !rasl))) {
            continue;
        }
        radl = radl || isRadl(type);
        rasl = rasl || isRasl(type);
        copies.push_back(
            {picture(s, au) + " as trailing, IRAP " + picture(s, *s.irapOf(au)), upTo(au),
             relabelled(s, au,
                        [](int t) { return t == kRadlN || t == kRaslN ? kTrailN : kTrailR; }),
             HEVCPARSER_ERR_SLICE_NAL});
    }
    return copies;
}

// A RASL picture behind a RASL picture of the same IRAP picture with a higher
// count: relabelled as RADL (RASL_N to RADL_N, RASL_R to RADL_R), that RASL
// picture follows it in output order (H.265 7.4.2.2). The first such
// picture of the stream.
struct RaslTarget {
    size_t au;
    size_t irap;
    int higherRaslPoc;
};

std::optional<RaslTarget> raslTarget(const Stream &s) {
    std::optional<size_t> irap;
    std::optional<int> highest;
    for (size_t au = 0; au < s.aus.size(); ++au) {
        const int type = s.pictureType(au);
        const std::optional<int> poc = s.record.units[au].poc;
        if (isIrap(type)) {
            irap = au;
            highest.reset();
            continue;
        }
        if (!isRasl(type) || !poc || !irap) {
            continue;
        }
        if (highest && *poc < *highest && s.cleanOk(au) && s.record.units[*irap].poc) {
            return RaslTarget{au, *irap, *highest};
        }
        highest = highest ? std::max(*highest, *poc) : *poc;
    }
    return std::nullopt;
}

int raslAsRadl(int type) {
    return type == kRaslN ? kRadlN : kRadlR;
}

std::string raslWhere(const Stream &s, const RaslTarget &t) {
    return picture(s, t.au) + " as RADL behind a RASL picture of POC " +
           std::to_string(t.higherRaslPoc) + ", IRAP " + picture(s, t.irap);
}

// The relabelling alone: x265's RASL pictures also use pictures in front of
// their IRAP picture and other RASL pictures, which a RADL picture may not
// (H.265 8.3.2), so this copy breaks that rule as well.
std::vector<Copy> raslToRadl(const Stream &s) {
    const std::optional<RaslTarget> t = raslTarget(s);
    if (!t) {
        return {};
    }
    return {{raslWhere(s, *t), upTo(t->au), relabelled(s, t->au, raslAsRadl),
             HEVCPARSER_ERR_SLICE_NAL}};
}

// ---- Reference picture sets, from trace_headers --------------------------

bool ffmpegOnPath() {
    return std::system("command -v ffmpeg > /dev/null 2>&1") == 0;
}

// One entry of a short-term reference picture set.
struct RpsEntry {
    int deltaPoc;
    uint64_t usedBit; // used_by_curr_pic_s0/s1_flag, counted from the unit's first bit
    bool used;
};

// What trace_headers reports of a slice segment's st_ref_pic_set( ).
struct TracedSlice {
    size_t au = 0;
    size_t slice = 0;
    int nalType = -1;
    int sliceType = -1;
    bool rpsInSlice = false; // short_term_ref_pic_set_sps_flag 0, no inter RPS prediction
    bool longTerm = false;   // long-term entries
    std::vector<RpsEntry> entries;
};

struct Trace {
    size_t packets = 0;
    std::vector<TracedSlice> slices;
};

Trace runTrace(const std::string &path) {
    const std::string command =
        "ffmpeg -hide_banner -nostdin -nostats -v repeat+info -f hevc -i '" + path +
        "' -c copy -bsf:v trace_headers -f null - 2>&1";
    std::string log;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
            log += buffer;
        }
        pclose(pipe);
    }
    const std::regex element(R"(^\[trace_headers @ [^\]]+\] (\d+) +(\S+) +[01]+ = (-?\d+)\s*$)");
    Trace trace;
    std::istringstream lines(log);
    std::string line;
    size_t au = 0, sliceInAu = 0;
    TracedSlice *current = nullptr;
    int deltaS0 = 0, deltaS1 = 0;
    std::smatch m;
    while (std::getline(lines, line)) {
        if (line.find("] Packet:") != std::string::npos) {
            au = trace.packets++;
            sliceInAu = 0;
            current = nullptr;
            continue;
        }
        if (trace.packets == 0 || !std::regex_match(line, m, element)) {
            continue;
        }
        const uint64_t bit = std::stoull(m[1]);
        const std::string name = m[2];
        const int value = std::stoi(m[3]);
        if (bit == 0 && name == "forbidden_zero_bit") {
            current = nullptr;
        } else if (name == "nal_unit_type") {
            if (isSliceSegment(value)) {
                trace.slices.push_back({});
                current = &trace.slices.back();
                current->au = au;
                current->slice = sliceInAu++;
                current->nalType = value;
                deltaS0 = deltaS1 = 0;
            }
        } else if (current == nullptr) {
            continue;
        } else if (name == "slice_type") {
            current->sliceType = value;
        } else if (name == "short_term_ref_pic_set_sps_flag") {
            current->rpsInSlice = value == 0;
        } else if (name == "inter_ref_pic_set_prediction_flag" && value != 0) {
            current->rpsInSlice = false;
        } else if (name.rfind("delta_poc_s0_minus1", 0) == 0) {
            deltaS0 -= value + 1;
            current->entries.push_back({deltaS0, 0, false});
        } else if (name.rfind("delta_poc_s1_minus1", 0) == 0) {
            deltaS1 += value + 1;
            current->entries.push_back({deltaS1, 0, false});
        } else if ((name.rfind("used_by_curr_pic_s0_flag", 0) == 0 ||
                    name.rfind("used_by_curr_pic_s1_flag", 0) == 0) &&
                   !current->entries.empty()) {
            current->entries.back().usedBit = bit;
            current->entries.back().used = value != 0;
        } else if ((name == "num_long_term_sps" || name == "num_long_term_pics") && value != 0) {
            current->longTerm = true;
        }
    }
    return trace;
}

// The trace of a stream, run once; fails when it does not show the
// stream's access units.
const Trace &traceOf(const Stream &s) {
    static std::map<std::string, Trace> traces;
    auto it = traces.find(s.record.name);
    if (it == traces.end()) {
        it = traces.emplace(s.record.name, runTrace(s.record.path)).first;
        if (it->second.packets != s.aus.size()) {
            ADD_FAILURE() << s.record.name << ": trace_headers shows " << it->second.packets
                          << " packets, the record " << s.aus.size();
            it->second.slices.clear();
        }
    }
    return it->second;
}

// The traced slice segment as the start code scan finds it, nullptr (and a
// failure) when the two disagree.
const Unit *unitOf(const Stream &s, const TracedSlice &t) {
    const std::vector<const Unit *> slices = s.slices(t.au);
    if (t.slice >= slices.size() || slices[t.slice]->type != t.nalType) {
        ADD_FAILURE() << s.record.name << " au " << t.au << " slice " << t.slice
                      << ": trace_headers and the start code scan disagree";
        return nullptr;
    }
    return slices[t.slice];
}

// A reference picture set the slice writes itself, with its flags where the
// trace says and the RBSP long enough to hold them.
bool editable(const Stream &s, const TracedSlice &t) {
    if (!t.rpsInSlice || t.longTerm || t.entries.empty()) {
        return false;
    }
    const Unit *u = unitOf(s, t);
    if (u == nullptr) {
        return false;
    }
    const size_t bytes = rbspOf(s.aus[t.au], *u).size();
    for (const RpsEntry &e : t.entries) {
        if (e.usedBit < 16 || (e.usedBit - 16) / 8 >= bytes) {
            ADD_FAILURE() << s.record.name << " au " << t.au << ": used flag at bit " << e.usedBit;
            return false;
        }
    }
    return true;
}

void setBit(Bytes &rbsp, uint64_t unitBit, bool value) {
    const uint64_t at = unitBit - 16; // behind the NAL unit header
    const auto mask = static_cast<uint8_t>(0x80u >> (at % 8));
    rbsp[at / 8] = static_cast<uint8_t>(value ? (rbsp[at / 8] | mask) : (rbsp[at / 8] & ~mask));
}

// Small streams with P and B pictures whose slices carry their own
// reference picture sets.
const char *const kTracedStreams[] = {
    "x265-main-bpyramid-ref4", "x265-ctu16-p-slices3",      "x265-slices2",
    "x265-temporal-layers",    "x265-weightp-weightb-fade", "x265-ref6-bframes7-pyramid"};

// Every used_by_curr_pic flag of a slice segment 0: NumPicTotalCurr
// (H.265 7.4.7.2) is 0 in a P or B slice. The first P and the first B slice
// segment of each traced stream.
std::vector<Copy> noPictureUsed(const Stream &s) {
    if (std::find_if(std::begin(kTracedStreams), std::end(kTracedStreams), [&](const char *n) {
            return s.record.name == n;
        }) == std::end(kTracedStreams)) {
        return {};
    }
    std::vector<Copy> copies;
    bool p = false, b = false;
    for (const TracedSlice &t : traceOf(s).slices) {
        const bool wanted =
            (t.sliceType == HEVCPARSER_SLICE_P && !p) || (t.sliceType == HEVCPARSER_SLICE_B && !b);
        const bool anyUsed = std::any_of(t.entries.begin(), t.entries.end(),
                                         [](const RpsEntry &e) { return e.used; });
        if (!wanted || !anyUsed || !s.cleanOk(t.au) || !editable(s, t)) {
            continue;
        }
        const Unit &u = *unitOf(s, t);
        Bytes rbsp = rbspOf(s.aus[t.au], u);
        for (const RpsEntry &e : t.entries) {
            setBit(rbsp, e.usedBit, false);
        }
        p = p || t.sliceType == HEVCPARSER_SLICE_P;
        b = b || t.sliceType == HEVCPARSER_SLICE_B;
        copies.push_back({"au " + std::to_string(t.au) + " slice " + std::to_string(t.slice) +
                              (t.sliceType == HEVCPARSER_SLICE_P ? " (P)" : " (B)") + ": " +
                              std::to_string(t.entries.size()) + " used_by_curr_pic flags 0",
                          upTo(t.au), withRbsp(s.aus[t.au], u, rbsp), HEVCPARSER_ERR_SLICE_NAL});
    }
    return copies;
}

// The RASL picture using its IRAP picture alone: every used_by_curr_pic flag
// 0 but the one of the IRAP picture's entry. Relabelled as RADL, only the
// output order of RASL and RADL pictures is wrong (-4); kept as RASL, the
// copy is sound (0), so the edit of the set is not what is refused.
Generator raslUsingItsIrap(bool relabel) {
    return [relabel](const Stream &s) -> std::vector<Copy> {
        const std::optional<RaslTarget> target = raslTarget(s);
        if (!target) {
            return {};
        }
        const int poc = *s.record.units[target->au].poc;
        const int irapPoc = *s.record.units[target->irap].poc;
        Bytes d = relabel ? relabelled(s, target->au, raslAsRadl) : s.aus[target->au];
        size_t edited = 0;
        // From the last slice segment back: the units in front keep their offsets.
        const Trace &trace = traceOf(s);
        for (auto t = trace.slices.rbegin(); t != trace.slices.rend(); ++t) {
            if (t->au != target->au) {
                continue;
            }
            const auto irapEntry =
                std::find_if(t->entries.begin(), t->entries.end(),
                             [&](const RpsEntry &e) { return poc + e.deltaPoc == irapPoc; });
            if (!editable(s, *t) || irapEntry == t->entries.end()) {
                return {};
            }
            const Unit &u = *unitOf(s, *t);
            Bytes rbsp = rbspOf(d, u);
            for (const RpsEntry &e : t->entries) {
                setBit(rbsp, e.usedBit, &e == &*irapEntry);
            }
            d = withRbsp(d, u, rbsp);
            ++edited;
        }
        if (edited != s.slices(target->au).size()) {
            return {};
        }
        if (!relabel) {
            return {{picture(s, target->au) + " using IRAP " + picture(s, target->irap) + " alone",
                     upTo(target->au), d, HEVCPARSER_OK}};
        }
        return {{raslWhere(s, *target) + ", using the IRAP picture alone", upTo(target->au), d,
                 HEVCPARSER_ERR_SLICE_NAL}};
    };
}

// ---- Running ----------------------------------------------------------------

std::string describe(const PacketOutcome &o) {
    std::ostringstream s;
    s << "rc " << o.rc << " size " << o.info.width << "x" << o.info.height << " type "
      << o.info.slice_type << " poc " << o.info.PicOrderCntVal << " flags " << o.info.flags;
    return s.str();
}

// Every copy of the kind over every stream; prints the count, fails on a
// kind without copies and on every copy whose packet does not give the code
// of its kind.
void runKind(const Kind &kind) {
    SCOPED_TRACE(kind.name);
    const std::vector<Stream> &streams = corpus();
    ASSERT_FALSE(streams.empty()) << "no streams in " << ZQHEVC_TEST_DATA_DIR;
    size_t copies = 0, streamsDamaged = 0;
    std::vector<std::string> problems;
    for (const Stream &s : streams) {
        const std::vector<Copy> made = kind.make(s);
        copies += made.size();
        streamsDamaged += made.empty() ? 0 : 1;
        for (const Copy &c : made) {
            SilencedStdout quiet;
            ContextDriver driver;
            bool prefixOk = true;
            for (const size_t au : c.before) {
                const int32_t rc = driver.feed(s.aus[au]);
                const PacketOutcome o{rc, driver.info};
                if (!(o == s.clean[au])) {
                    problems.push_back(s.record.name + ", " + c.where + ": clean au " +
                                       std::to_string(au) + " gave " + describe(o) +
                                       ", the clean stream " + describe(s.clean[au]));
                    prefixOk = false;
                    break;
                }
            }
            if (!prefixOk) {
                continue;
            }
            const int32_t rc = driver.feed(c.damaged);
            if (rc != c.expected) {
                problems.push_back(s.record.name + ", " + c.where + ": damaged packet " +
                                   std::to_string(c.before.size()) + " gave " + std::to_string(rc) +
                                   ", expected " + std::to_string(c.expected));
            }
        }
    }
    std::printf("[ copies   ] %-72s %3zu in %2zu streams, %zu not as expected\n", kind.name.c_str(),
                copies, streamsDamaged, problems.size());
    std::fflush(stdout);
    EXPECT_GT(copies, 0u) << "no stream to damage";
    const size_t shown = std::min<size_t>(problems.size(), 12);
    for (size_t i = 0; i < shown; ++i) {
        ADD_FAILURE() << problems[i];
    }
    if (problems.size() > shown) {
        ADD_FAILURE() << "and " << problems.size() - shown << " more copies not as expected";
    }
}

const Kind kHeaderEndKinds[] = {
    {"slice segment header cut in the middle (-4)", sliceKind(cutInHeader)},
    {"slice segment header: alignment_bit_equal_to_one 0 (-4)", sliceKind(alignmentOneCleared)},
    {"slice segment header: a 1 among alignment_bit_equal_to_zero (-4)",
     sliceKind(alignmentZeroSet)},
    {"VPS with rbsp_stop_one_bit 0 (-1)", paramSetKind(kVps, stopBitCleared)},
    {"SPS with rbsp_stop_one_bit 0 (-2)", paramSetKind(kSps, stopBitCleared)},
    {"PPS with rbsp_stop_one_bit 0 (-3)", paramSetKind(kPps, stopBitCleared)},
    // x265 ends no VPS and no PPS of these streams on a byte boundary.
    {"SPS ending on a byte boundary without rbsp_trailing_bits (-2)",
     paramSetKind(kSps, trailingByteDropped)},
    {"VPS with a 1 among rbsp_alignment_zero_bit (-1)", paramSetKind(kVps, alignmentZeroOfSetSet)},
    {"SPS with a 1 among rbsp_alignment_zero_bit (-2)", paramSetKind(kSps, alignmentZeroOfSetSet)},
    {"PPS with a 1 among rbsp_alignment_zero_bit (-3)", paramSetKind(kPps, alignmentZeroOfSetSet)},
};

// The order of leading and trailing pictures.
const Kind kPictureOrderKinds[] = {
    {"IRAP dropped: its leading picture behind the previous IRAP's trailing ones (-4)",
     irapDropped},
    {"trailing picture relabelled RADL (-4)", trailingToLeading},
    {"leading picture relabelled trailing (-4)", leadingToTrailing},
    {"RASL relabelled RADL ahead of a RASL picture in output order (-4)", raslToRadl},
};

// A kind's name as a test name: its words before the code in parentheses,
// each capitalised, without the other characters.
std::string kindName(const ::testing::TestParamInfo<Kind> &info) {
    const std::string &name = info.param.name;
    std::string id;
    bool wordStart = true;
    for (size_t i = 0; i < name.size() && name.compare(i, 2, " (") != 0; ++i) {
        const char c = name[i];
        if (c == '\'') {
            continue; // "IRAP's" gives "IRAPs"
        }
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            wordStart = true;
            continue;
        }
        id += wordStart ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        wordStart = false;
    }
    return id;
}

// What gtest prints of a kind: its name.
void PrintTo(const Kind &kind, std::ostream *os) {
    *os << kind.name;
}

// Each kind a test of its own, so that one kind runs alone by its name.
class DamagedCopies : public ::testing::TestWithParam<Kind> {};

TEST_P(DamagedCopies, AreRefusedAtTheirPacket) {
    runKind(GetParam());
}

INSTANTIATE_TEST_SUITE_P(HeaderEndDamage, DamagedCopies, ::testing::ValuesIn(kHeaderEndKinds),
                         kindName);
INSTANTIATE_TEST_SUITE_P(PictureOrderDamage, DamagedCopies, ::testing::ValuesIn(kPictureOrderKinds),
                         kindName);

// Reference picture sets rewritten: needs FFmpeg's trace_headers to find
// their flags.
TEST(HeaderEndDamage, ReferencePictureSetsRewritten) {
    if (!ffmpegOnPath()) {
        GTEST_SKIP() << "no ffmpeg on PATH: the used_by_curr_pic flags are found with its "
                        "trace_headers";
    }
    runKind({"P or B slice with NumPicTotalCurr 0 (-4)", noPictureUsed});
    runKind({"RASL relabelled RADL ahead of a RASL picture, using its IRAP picture alone (-4)",
             raslUsingItsIrap(true)});
    runKind({"the same RASL picture using its IRAP picture alone, not relabelled (0)",
             raslUsingItsIrap(false)});
}

} // namespace
} // namespace zqtest
