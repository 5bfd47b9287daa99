// SPDX-License-Identifier: MIT
#include "input/file_kind.h"

#include <cstring>

#include "input/nal_units.h"

namespace hevcparse {

namespace {

constexpr size_t kTsPacket = 188;
// A transport packet behind four extra bytes, so its sync byte is at offset 4.
constexpr size_t kM2tsPacket = 192;
constexpr uint8_t kTsSync = 0x47;
// Five 188-byte packets are covered by the first 753 bytes, since just the sync byte of the last
// is needed.
constexpr size_t kTsPacketsChecked = 5;
// NAL units looked at: enough to pass an access unit delimiter and SEI.
constexpr int kNalUnitsChecked = 16;

bool isPrintableFourCc(const uint8_t *p) {
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E) {
            return false;
        }
    }
    return true;
}

std::string fourCc(const uint8_t *p) {
    return std::string(reinterpret_cast<const char *>(p), 4);
}

// The top-level boxes an ISO base media or QuickTime file begins with.
bool isMp4(const uint8_t *data, size_t size, std::string &evidence) {
    if (size < 8) {
        return false;
    }
    static const char *const kFirstBoxes[] = {"ftyp", "moov", "mdat", "free",
                                              "skip", "wide", "pnot", "styp"};
    for (const char *box : kFirstBoxes) {
        if (std::memcmp(data + 4, box, 4) == 0) {
            evidence = std::string("box '") + box + "'";
            // The brand takes bytes 8 to 11, so a shorter probe reports the box alone, as does a
            // brand with unprintable bytes that would spoil the message.
            if (std::strcmp(box, "ftyp") == 0 && size >= 12 && isPrintableFourCc(data + 8)) {
                evidence += ", brand '" + fourCc(data + 8) + "'";
            }
            return true;
        }
    }
    return false;
}

// Sync bytes at every packet start that the probe holds (at least two).
bool isTs(const uint8_t *data, size_t size, size_t packet, size_t offset) {
    size_t seen = 0;
    for (size_t at = offset; at < size && seen < kTsPacketsChecked; at += packet, ++seen) {
        if (data[at] != kTsSync) {
            return false;
        }
    }
    return seen >= 2;
}

// Known profile_idc values of H.264 (Annex A and the later annexes).
bool isH264Profile(uint8_t idc) {
    static const uint8_t kProfiles[] = {66, 77, 88,  100, 110, 122, 244, 44,
                                        83, 86, 118, 128, 138, 139, 134, 135};
    for (uint8_t p : kProfiles) {
        if (p == idc) {
            return true;
        }
    }
    return false;
}

// Names the common profiles; others that isH264Profile accepts, such as 118, come out as "another
// profile".
const char *h264ProfileName(uint8_t idc) {
    switch (idc) {
    case 66:
        return "Baseline";
    case 77:
        return "Main";
    case 88:
        return "Extended";
    case 100:
        return "High";
    case 110:
        return "High 10";
    case 122:
        return "High 4:2:2";
    case 244:
        return "High 4:4:4 Predictive";
    default:
        return "another profile";
    }
}

// Looks at the NAL unit headers behind the first start codes. An H.265
// header is two bytes, forbidden_zero_bit 0, and its parameter sets and
// delimiter read 40 01 (VPS), 42 01 (SPS), 44 01 (PPS), 46 01 (AUD) in the
// base layer with TemporalId 0. An H.264 header is one byte: forbidden_zero_bit
// 0, nal_ref_idc, nal_unit_type 7 (SPS) with a known profile_idc behind it,
// 8 (PPS), 5 (IDR slice), 1 (slice), 9 (AUD), 6 (SEI).
FileKindResult annexBKind(const uint8_t *data, size_t size) {
    FileKindResult r;
    int hevcParamSets = 0;
    int h264Sps = 0;
    int h264Other = 0;
    int hevcOther = 0;
    uint8_t h264ProfileIdc = 0;
    std::string h264Types; // of the first units, as H.264 reads them
    int units = 0;
    // Both bytes behind the start code must be in the probe. When no start code is left,
    // findStartCode returns size, which ends the loop.
    for (size_t i = findStartCode(data, 0, size); i + 4 < size && units < kNalUnitsChecked;
         i = findStartCode(data, i + 3, size)) {
        ++units;
        const uint8_t b0 = data[i + 3];
        const uint8_t b1 = data[i + 4];
        // Such a unit still counts towards the limit, so damaged data cannot prolong the search.
        if ((b0 & 0x80) != 0) {
            continue; // forbidden_zero_bit set in both syntaxes
        }
        const NalHeader hevc = readNalHeader(data + i + 3, 2);
        const int hevcType = hevc.type;
        const int hevcLayer = hevc.layer;
        const int hevcTidPlus1 = hevc.temporalId + 1;
        // The H.265 type is bits 1 to 6 of the first byte, so 0x40, 0x42, 0x44 and 0x46 are types
        // 32 to 35. A second byte of 01 means layer 0 and TemporalId 0.
        if (b1 == 0x01 && (b0 == 0x40 || b0 == 0x42 || b0 == 0x44 || b0 == 0x46)) {
            ++hevcParamSets;
        } else if (hevcLayer == 0 && hevcTidPlus1 != 0 &&
                   (hevcType <= 21 || (hevcType >= 32 && hevcType <= 40))) {
            ++hevcOther;
        }
        // The H.264 type is the low five bits: 0x67 gives type 7 with nal_ref_idc 3, an SPS, while
        // H.265 would read it as type 51 in a higher layer.
        const int h264Type = b0 & 0x1F;
        const int refIdc = (b0 >> 5) & 3;
        if (units <= 6) {
            h264Types += (h264Types.empty() ? "" : ",") + std::to_string(h264Type);
        }
        if (h264Type == 7 && refIdc != 0 && isH264Profile(b1)) {
            ++h264Sps;
            if (h264ProfileIdc == 0) {
                h264ProfileIdc = b1;
            }
        } else if ((h264Type == 8 && refIdc != 0) || (h264Type == 5 && refIdc != 0) ||
                   h264Type == 1 || h264Type == 9 || h264Type == 6) {
            ++h264Other;
        }
    }
    if (units == 0) {
        return r;
    }
    // An exact two-byte match is the strongest sign and outweighs any H.264 count. H.264 needs an
    // SPS and at least as many fitting units as H.265, because some headers fit both: 06 05 is an
    // H.264 SEI but also H.265 type 3 in layer 0. Weaker H.265 headers decide last.
    if (hevcParamSets > 0) {
        r.kind = FileKind::HevcAnnexB;
        r.evidence = "H.265 parameter set or delimiter NAL unit headers";
    } else if (h264Sps > 0 && h264Other + h264Sps >= hevcOther) {
        r.kind = FileKind::H264AnnexB;
        r.evidence = "NAL unit types " + h264Types + " read as H.264; sequence parameter set of " +
                     "profile_idc " + std::to_string(h264ProfileIdc) + ", " +
                     h264ProfileName(h264ProfileIdc);
    } else if (hevcOther > 0) {
        r.kind = FileKind::HevcAnnexB;
        r.evidence = "H.265 NAL unit headers";
    }
    return r;
}

} // namespace

// Goes from the most distinctive signature to the least. Annex-B comes last because its start code
// 00 00 01 also occurs inside containers, for example before the PES headers of a transport
// stream.
FileKindResult detectFileKind(const uint8_t *data, size_t size) {
    FileKindResult r;
    if (size >= 4 && data[0] == 0x1A && data[1] == 0x45 && data[2] == 0xDF && data[3] == 0xA3) {
        r.kind = FileKind::Matroska;
        r.evidence = "EBML header 1A 45 DF A3";
        return r;
    }
    if (isMp4(data, size, r.evidence)) {
        r.kind = FileKind::Mp4;
        return r;
    }
    // More than 188 bytes means that a second sync position, offset 188, lies in the probe, as
    // isTs demands. For M2TS the second one is at 4 + 192 = 196, hence the limit below.
    if (size > kTsPacket && isTs(data, size, kTsPacket, 0)) {
        r.kind = FileKind::MpegTs;
        r.evidence = "sync byte 0x47 every 188 bytes";
        r.tsPacketSize = kTsPacket;
        return r;
    }
    if (size > kM2tsPacket + 4 && isTs(data, size, kM2tsPacket, 4)) {
        r.kind = FileKind::MpegTs;
        r.evidence = "sync byte 0x47 every 192 bytes (M2TS)";
        r.tsPacketSize = kM2tsPacket;
        return r;
    }
    return annexBKind(data, size);
}

const char *fileKindName(FileKind kind) {
    switch (kind) {
    case FileKind::HevcAnnexB:
        return "H.265/HEVC Annex-B byte stream";
    case FileKind::H264AnnexB:
        return "H.264/AVC Annex-B byte stream";
    case FileKind::Mp4:
        return "MP4/QuickTime file";
    case FileKind::Matroska:
        return "Matroska/WebM file";
    case FileKind::MpegTs:
        return "MPEG transport stream";
    // Listed without a default label, so a compiler can warn when a new kind has no name here.
    case FileKind::Unknown:
        break;
    }
    return "file of unknown kind";
}

bool isContainer(FileKind kind) {
    return kind == FileKind::Mp4 || kind == FileKind::Matroska || kind == FileKind::MpegTs;
}

// Builds the message in parts: what the file is, the evidence, why it is not read, and for
// containers a command that converts it. Kinds other than H.264 and containers end after the
// evidence.
std::string refusalMessage(const FileKindResult &kind, const std::string &label,
                           ContainerSupport support) {
    std::string m =
        std::string(kind.kind == FileKind::Matroska ? "a " : "an ") + fileKindName(kind.kind);
    if (!kind.evidence.empty()) {
        m += " (" + kind.evidence + ")";
    }
    if (kind.kind == FileKind::H264AnnexB) {
        return m + ", not H.265/HEVC: hevcparse checks H.265 only; 'ffprobe " + label +
               "' describes it";
    }
    if (!isContainer(kind.kind)) {
        return m;
    }
    m += ", not an Annex-B byte stream";
    switch (support) {
    case ContainerSupport::Readable:
        m += "; containers are read from named files only, not from standard input or a pipe";
        break;
    case ContainerSupport::Disabled:
        m += "; containers are not read with --no-containers";
        break;
    case ContainerSupport::Absent:
        m += "; this hevcparse reads containers only when built with libavformat (Debian: "
             "libavformat-dev libavcodec-dev)";
        break;
    }
    // Transport streams already carry start codes, so their command needs no conversion filter.
    const char *bsf = kind.kind == FileKind::MpegTs ? "" : " -bsf:v hevc_mp4toannexb";
    m += ". To check its HEVC video now: ffmpeg -i " +
         (label == "-" ? std::string("FILE") : label) + " -c:v copy" + bsf +
         " -f hevc - | hevcparse -";
    return m;
}

} // namespace hevcparse
