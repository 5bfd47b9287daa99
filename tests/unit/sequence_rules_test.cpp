// SPDX-License-Identifier: MIT
// The coded video sequence and picture order rules on real streams damaged
// the way broken muxers and splicers damage them: a picture order count once
// per sequence, an IRAP picture after an end of sequence, one active SPS
// through a sequence. Each damage is refused at the packet that carries it,
// and the packets before it still give 0; FFmpeg's decoder sees the same
// faults. (The order of leading and trailing pictures, RASL and RADL:
// header_end_damage_test.cpp and picture_sequence_test.cpp.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "stream_damage.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// The SPS with pic_width_in_luma_samples replaced: a code of the same length,
// found by reading the SPS up to it (one sub-layer: 104 bits of VPS
// identifier, sub-layer count, nesting flag and profile, tier and level,
// then sps_seq_parameter_set_id and chroma_format_idc).
Bytes spsWithWidth(const Bytes &sps, uint32_t width) {
    Bytes rbsp(sps.begin() + 2, sps.end());
    rbsp.resize(static_cast<size_t>(
        ZQPS_removeEmulationPrevention(rbsp.data(), static_cast<int32_t>(rbsp.size()))));
    HevcBitReader r{};
    ZQPS_initBitReader(&r, rbsp.data(), static_cast<int32_t>(rbsp.size()));
    ZQPS_readBits(&r, 8);
    for (int i = 0; i < 3; ++i) {
        ZQPS_readBits(&r, 32);
    }
    EXPECT_EQ(ZQPS_readUe(&r), 0u); // sps_seq_parameter_set_id
    EXPECT_EQ(ZQPS_readUe(&r), 1u); // chroma_format_idc 4:2:0
    const uint64_t start = ZQPS_bitsConsumed(&r);
    const uint32_t old = ZQPS_readUe(&r);
    const uint64_t length = ZQPS_bitsConsumed(&r) - start;
    const uint32_t code = width + 1u; // ue(v): codeNum + 1 behind as many zeros as it has bits - 1
    EXPECT_EQ(64u - static_cast<uint64_t>(__builtin_clzll(old + 1u)),
              64u - static_cast<uint64_t>(__builtin_clzll(code)))
        << "the new width needs a code of another length";
    for (uint64_t b = 0; b < length / 2 + 1; ++b) {
        const uint64_t pos = start + length - 1 - b; // the value bits, lowest last
        const uint8_t bit = static_cast<uint8_t>((code >> b) & 1u);
        uint8_t &byte = rbsp[pos / 8];
        const auto mask = static_cast<uint8_t>(0x80u >> (pos % 8));
        byte = static_cast<uint8_t>(bit ? (byte | mask) : (byte & ~mask));
    }
    return concat({Bytes(sps.begin(), sps.begin() + 2), addEmulationPrevention(rbsp)});
}

// One count once (8.3.1).
Damage samePictureTwice() {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (one.size() < 5) {
        return {};
    }
    return {"the same picture twice",
            {packet(one[0]), packet(one[1]), packet(one[2]), packet(one[2])},
            3,
            HEVCPARSER_ERR_SLICE_NAL};
}

// After an end of sequence an IRAP picture (7.4.2.4.4).
Damage pPictureAfterEndOfSequence() {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (one.size() < 5) {
        return {};
    }
    std::vector<Bytes> eos = one[2];
    eos.push_back(Bytes{0x48, 0x01});
    return {"a P picture after an end of sequence",
            {packet(one[0]), packet(one[1]), packet(eos), packet(one[3])},
            3,
            HEVCPARSER_ERR_SLICE_NAL};
}

// The active SPS (7.4.3.2.1): another picture size before a B picture.
Damage anotherPictureSize() {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (one.size() < 5) {
        return {};
    }
    const Bytes &sps = unitOfType(one[0], 33);
    std::vector<Bytes> resized = one[4];
    resized.insert(resized.begin(), spsWithWidth(sps, 336));
    return {"another picture size in the middle of a sequence",
            {packet(one[0]), packet(one[1]), packet(one[2]), packet(one[3]), packet(resized)},
            4,
            HEVCPARSER_ERR_SLICE_NAL};
}

class SequenceDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SequenceDamage, IsRefusedAtItsPacket) {
    expectRefusedAtItsPacket(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(
    SequenceRules, SequenceDamage,
    ::testing::Values(DamageCase{"SamePictureTwice", samePictureTwice},
                      DamageCase{"PPictureAfterAnEndOfSequence", pPictureAfterEndOfSequence},
                      DamageCase{"AnotherPictureSizeInTheSequence", anotherPictureSize}),
    damageCaseName);

// What the damage to the SPS is not: the same SPS sent again in the middle of
// the sequence changes nothing, and the packets give 0 throughout.
TEST(SequenceRules, TheUndamagedPacketsPass) {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    ASSERT_GE(one.size(), 5u);
    std::vector<Bytes> again = one[4];
    again.insert(again.begin(), unitOfType(one[0], 33));
    const Outcomes r =
        feedAll({packet(one[0]), packet(one[1]), packet(one[2]), packet(one[3]), packet(again)});
    EXPECT_EQ(r.firstFailure, 5u);
}

// FFmpeg's decoder as the oracle where it sees the same faults: the picture
// sent twice ("Duplicate POC in a sequence") and the P picture behind an end
// of sequence (its references are gone: "Could not find ref"). Each damage
// is applied to the whole stream, as a user would meet it in a file.
std::string ffmpegErrors(const std::vector<Bytes> &packets, const std::string &name) {
    const std::string path = ::testing::TempDir() + "stream-rules-" + name + ".hevc";
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        ADD_FAILURE() << "cannot write " << path;
        return "";
    }
    for (const Bytes &p : packets) {
        std::fwrite(p.data(), 1, p.size(), f);
    }
    std::fclose(f);
    const std::string command =
        "ffmpeg -nostdin -hide_banner -v error -i '" + path + "' -f null - 2>&1";
    FILE *out = popen(command.c_str(), "r");
    std::string text;
    char buf[512];
    while (out != nullptr && std::fgets(buf, sizeof buf, out) != nullptr) {
        text += buf;
    }
    if (out != nullptr) {
        pclose(out);
    }
    std::remove(path.c_str());
    return text;
}

TEST(SequenceRules, FfmpegSeesTheSameFaults) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "no ffmpeg on PATH";
    }
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    ASSERT_GE(one.size(), 5u);
    std::vector<Bytes> twice, afterEos;
    for (size_t i = 0; i < one.size(); ++i) {
        twice.push_back(packet(one[i]));
        if (i == 2) {
            twice.push_back(packet(one[i]));
        }
        std::vector<Bytes> au = one[i];
        if (i == 2) {
            au.push_back(Bytes{0x48, 0x01});
        }
        afterEos.push_back(packet(au));
    }
    EXPECT_NE(ffmpegErrors(twice, "twice").find("Duplicate POC in a sequence"), std::string::npos);
    EXPECT_NE(ffmpegErrors(afterEos, "eos").find("Could not find ref"), std::string::npos);
    // The library refuses the same packets.
    EXPECT_EQ(feedAll(twice).firstFailure, 3u);
    EXPECT_EQ(feedAll(afterEos).firstFailure, 3u);
}

} // namespace
} // namespace zqtest
