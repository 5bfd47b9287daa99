// SPDX-License-Identifier: MIT
// The checker's file kind detection and its refusal messages.
#include <gtest/gtest.h>

#include <string>

#include "bit_writer.h"
#include "input/file_kind.h"

using namespace zqtest;
using namespace hevcparse;

namespace {

// H.264 NAL unit: forbidden_zero_bit, nal_ref_idc u(2), nal_unit_type u(5).
Bytes h264Nal(uint32_t refIdc, uint32_t type, const Bytes &payload) {
    BitWriter w;
    w.u(1, 0).u(2, refIdc).u(5, type).bytes(payload);
    return w.data();
}

Bytes h264Stream(uint32_t profileIdc) {
    // seq_parameter_set_data( ) begins with profile_idc u(8), the constraint
    // flags u(8) and level_idc u(8).
    const Bytes sps = BitWriter().u(8, profileIdc).u(8, 0).u(8, 31).ue(0).u(8, 0x80).data();
    return packet({h264Nal(3, 9, {0xF0}), h264Nal(3, 7, sps), h264Nal(3, 8, {0xCE, 0x3C, 0x80}),
                   h264Nal(3, 5, {0x88, 0x84, 0x00})});
}

Bytes hevcStream() {
    return packet({nalUnit(32, Bytes{0x0C, 0x01, 0xFF}), nalUnit(33, Bytes{0x01, 0x01}),
                   nalUnit(34, Bytes{0xC1}), nalUnit(19, Bytes{0xAF, 0x80})});
}

Bytes box(const char *type, const Bytes &body) {
    BitWriter w;
    w.u(32, 8 + body.size());
    for (int i = 0; i < 4; ++i) {
        w.u(8, static_cast<uint8_t>(type[i]));
    }
    return w.bytes(body).data();
}

Bytes transportStream(size_t packetSize, size_t packets, size_t offset) {
    Bytes ts(packetSize * packets, 0xFF);
    for (size_t i = 0; i < packets; ++i) {
        ts[i * packetSize + offset] = 0x47;
    }
    return ts;
}

FileKindResult detect(const Bytes &b) {
    return detectFileKind(b.data(), b.size());
}

TEST(FileKind, TellsContainersAndCodecs) {
    const Bytes ftyp = box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0});
    Bytes notTs = transportStream(188, 4, 0);
    notTs[376] = 0x48;
    // An AUD, then HEVC slice data with no parameter set in sight.
    const Bytes hevcSlices = packet({nalUnit(35, Bytes{0x50}), nalUnit(1, Bytes{0xE0, 0x80})});
    struct Case {
        const char *what;
        Bytes data;
        FileKind kind;
        const char *evidence; // a part of it
    } cases[] = {
        {"MP4", concat({ftyp, box("mdat", hevcStream())}), FileKind::Mp4, "brand 'isom'"},
        {"QuickTime without ftyp", box("moov", Bytes(16, 0)), FileKind::Mp4, "box 'moov'"},
        {"Matroska", Bytes{0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81}, FileKind::Matroska,
         "EBML"},
        {"MPEG-TS", transportStream(188, 5, 0), FileKind::MpegTs, "188"},
        {"M2TS", transportStream(192, 5, 4), FileKind::MpegTs, "192"},
        {"one sync byte is no TS", notTs, FileKind::Unknown, ""},
        {"H.264 High", h264Stream(100), FileKind::H264AnnexB,
         "types 9,7,8,5 read as H.264; sequence parameter set of profile_idc 100, High"},
        {"H.264 Baseline", h264Stream(66), FileKind::H264AnnexB, "Baseline"},
        {"HEVC with parameter sets", hevcStream(), FileKind::HevcAnnexB, "parameter set"},
        {"HEVC slices only", hevcSlices, FileKind::HevcAnnexB, "NAL unit headers"},
        {"no start code", Bytes(100, 0x33), FileKind::Unknown, ""},
        {"empty", Bytes(), FileKind::Unknown, ""},
    };
    for (const Case &c : cases) {
        const FileKindResult r = detect(c.data);
        EXPECT_EQ(static_cast<int>(r.kind), static_cast<int>(c.kind)) << c.what;
        EXPECT_NE(r.evidence.find(c.evidence), std::string::npos) << c.what << ": " << r.evidence;
    }
}

// An H.264 stream whose SPS comes late (behind SEI and AUD) or an H.264 SPS
// with an unknown profile_idc: the decision rests on the SPS.
TEST(FileKind, H264NeedsAPlausibleSps) {
    EXPECT_EQ(detect(h264Stream(123)).kind, FileKind::Unknown);
    const Bytes late = concat(
        {packet({h264Nal(0, 6, {0x05, 0x01, 0x00, 0x80}), h264Nal(0, 9, {0xF0})}), h264Stream(77)});
    EXPECT_EQ(detect(late).kind, FileKind::H264AnnexB);
}

TEST(FileKind, MessagesSayWhatAndHow) {
    const FileKindResult mp4{FileKind::Mp4, "box 'ftyp', brand 'isom'"};
    const std::string without = refusalMessage(mp4, "in.mp4", ContainerSupport::Absent);
    EXPECT_EQ(without.rfind("an MP4/QuickTime file (box 'ftyp', brand 'isom')", 0), 0u) << without;
    EXPECT_NE(without.find("libavformat-dev"), std::string::npos) << without;
    EXPECT_NE(without.find("ffmpeg -i in.mp4 -c:v copy -bsf:v hevc_mp4toannexb -f hevc - | "
                           "hevcparse -"),
              std::string::npos)
        << without;
    // From a pipe with libavformat: the file name is the way.
    const std::string piped = refusalMessage(mp4, "-", ContainerSupport::Readable);
    EXPECT_NE(piped.find("named files only"), std::string::npos) << piped;
    EXPECT_EQ(piped.find("libavformat-dev"), std::string::npos) << piped;
    // A transport stream needs no filter.
    const std::string ts =
        refusalMessage({FileKind::MpegTs, "x"}, "a.ts", ContainerSupport::Disabled);
    EXPECT_NE(ts.find("ffmpeg -i a.ts -c:v copy -f hevc -"), std::string::npos) << ts;
    EXPECT_NE(ts.find("--no-containers"), std::string::npos) << ts;
    const std::string avc =
        refusalMessage({FileKind::H264AnnexB, "y"}, "a.264", ContainerSupport::Readable);
    EXPECT_EQ(avc.rfind("an H.264/AVC Annex-B byte stream (y), not H.265/HEVC", 0), 0u) << avc;
    EXPECT_NE(avc.find("ffprobe a.264"), std::string::npos) << avc;
}

} // namespace
