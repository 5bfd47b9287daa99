// The stream rules that span slice segments, pictures and coded video
// sequences, on real streams damaged the way broken muxers and splicers
// damage them: each damage is refused at the packet that carries it, and
// the packets before it still give 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "context_driver.h"
#include "silenced_stdout.h"
#include "stream_record.h"

namespace zqtest {
namespace {

const StreamRecord &stream(const std::string &name) {
    static const std::vector<StreamRecord> streams = projectStreams();
    for (const StreamRecord &s : streams) {
        if (s.name == name) {
            return s;
        }
    }
    static const StreamRecord none;
    ADD_FAILURE() << "no stream " << name << " in " << ZQHEVC_TEST_DATA_DIR;
    return none;
}

std::vector<std::vector<Bytes>> unitsOfStream(const StreamRecord &s) {
    std::vector<std::vector<Bytes>> aus;
    for (size_t i = 0; i < s.units.size(); ++i) {
        aus.push_back(nalUnitsOf(s.accessUnit(i)));
    }
    return aus;
}

int typeOf(const Bytes &unit) {
    return (unit[0] >> 1) & 0x3F;
}

Bytes withType(Bytes unit, int type) {
    unit[0] = static_cast<uint8_t>((unit[0] & 0x81) | (type << 1));
    return unit;
}

// The first unit of the access unit with the given type.
const Bytes &unitOfType(const std::vector<Bytes> &au, int type) {
    for (const Bytes &u : au) {
        if (typeOf(u) == type) {
            return u;
        }
    }
    ADD_FAILURE() << "no unit of type " << type;
    return au.front();
}

struct Outcomes {
    std::vector<int32_t> rc;
    size_t firstFailure; // rc.size() when every packet gave 0
};

Outcomes feedAll(const std::vector<Bytes> &packets) {
    ContextDriver driver;
    SilencedStdout quiet;
    Outcomes r{{}, packets.size()};
    for (const Bytes &p : packets) {
        r.rc.push_back(driver.feed(p));
        if (r.rc.back() != HEVCPARSER_OK && r.firstFailure == packets.size()) {
            r.firstFailure = r.rc.size() - 1;
        }
    }
    return r;
}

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

struct Damage {
    const char *name;
    std::vector<Bytes> packets;
    size_t failsAt;
    int32_t rc;
};

std::vector<Damage> damages() {
    std::vector<Damage> d;
    const auto two = unitsOfStream(stream("x265-slices2"));
    const auto four = unitsOfStream(stream("x265-slices4-ctu32"));
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (two.size() < 6 || four.size() < 2 || one.size() < 5) {
        return d;
    }
    // Slice segments of one picture (7.4.7.1, 7.4.2.2).
    d.push_back({"a P picture's slice segments, then the previous picture's second",
                 {packet(two[0]), packet(two[1]), packet(two[2]), packet(two[3]), packet(two[4]),
                  packet({two[5][0], two[5][1], two[4][1]})},
                 5,
                 HEVCPARSER_ERR_SLICE_NAL});
    d.push_back({"a slice segment repeated",
                 {packet(two[0]), packet({two[1][0], two[1][1], two[1][1]})},
                 1,
                 HEVCPARSER_ERR_SLICE_NAL});
    d.push_back({"two slice segments swapped",
                 {packet(four[0]), packet({four[1][0], four[1][2], four[1][1], four[1][3]})},
                 1,
                 HEVCPARSER_ERR_SLICE_NAL});
    d.push_back({"slice segments of two NAL unit types",
                 {packet(two[0]), packet(two[1]), packet(two[2]),
                  packet({two[3][0], withType(two[3][1], 1)})},
                 3,
                 HEVCPARSER_ERR_SLICE_NAL});
    // One count once (8.3.1).
    d.push_back({"the same picture twice",
                 {packet(one[0]), packet(one[1]), packet(one[2]), packet(one[2])},
                 3,
                 HEVCPARSER_ERR_SLICE_NAL});
    // After an end of sequence an IRAP picture (7.4.2.4.4).
    std::vector<Bytes> eos = one[2];
    eos.push_back(Bytes{0x48, 0x01});
    d.push_back({"a P picture after an end of sequence",
                 {packet(one[0]), packet(one[1]), packet(eos), packet(one[3])},
                 3,
                 HEVCPARSER_ERR_SLICE_NAL});
    // The active SPS (7.4.3.2.1): another picture size before a B picture.
    const Bytes &sps = unitOfType(one[0], 33);
    std::vector<Bytes> resized = one[4];
    resized.insert(resized.begin(), spsWithWidth(sps, 336));
    d.push_back({"another picture size in the middle of a sequence",
                 {packet(one[0]), packet(one[1]), packet(one[2]), packet(one[3]), packet(resized)},
                 4,
                 HEVCPARSER_ERR_SLICE_NAL});
    // The end of a parameter set (7.3.2.11): a byte behind the stop bit.
    std::vector<Bytes> extra = one[0];
    for (Bytes &u : extra) {
        if (typeOf(u) == 33) {
            u.push_back(0x01);
        }
    }
    d.push_back({"an SPS with a byte behind its trailing bits",
                 {packet(extra)},
                 0,
                 HEVCPARSER_ERR_SPS_NAL});
    // A NAL unit header cut to one byte.
    std::vector<Bytes> cut = one[1];
    cut.push_back(Bytes{0x26});
    d.push_back(
        {"a unit of one byte", {packet(one[0]), packet(cut)}, 1, HEVCPARSER_ERR_SLICE_VALUE});
    return d;
}

TEST(StreamRules, EachDamageIsRefusedAtItsPacket) {
    const std::vector<Damage> all = damages();
    ASSERT_EQ(all.size(), 9u);
    for (const Damage &c : all) {
        SCOPED_TRACE(c.name);
        const Outcomes r = feedAll(c.packets);
        EXPECT_EQ(r.firstFailure, c.failsAt);
        ASSERT_LT(c.failsAt, r.rc.size());
        EXPECT_EQ(r.rc[c.failsAt], c.rc);
    }
}

// What the damage to the SPS is not: the same SPS sent again in the middle of
// the sequence changes nothing, and the packets give 0 throughout.
TEST(StreamRules, TheUndamagedPacketsPass) {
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

TEST(StreamRules, FfmpegSeesTheSameFaults) {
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
