// The checker's SEI reader on units built with the bit writer.
#include <gtest/gtest.h>

#include "bit_writer.h"
#include "describe/sei_messages.h"

using namespace zqtest;
using namespace hevcparse;

namespace {

constexpr uint32_t kPrefixSei = 39;
constexpr uint32_t kSuffixSei = 40;

// sei_message( ): payloadType and payloadSize as runs of 0xFF, then the payload.
void seiMessage(BitWriter &w, uint32_t type, const Bytes &payload) {
    for (uint32_t t = type; t >= 255; t -= 255) {
        w.u(8, 0xFF);
    }
    w.u(8, type % 255);
    for (size_t s = payload.size(); s >= 255; s -= 255) {
        w.u(8, 0xFF);
    }
    w.u(8, payload.size() % 255);
    w.bytes(payload);
}

Bytes seiUnit(uint32_t nalType, const std::vector<std::pair<uint32_t, Bytes>> &messages,
              uint32_t layer = 0) {
    BitWriter w;
    for (const auto &m : messages) {
        seiMessage(w, m.first, m.second);
    }
    w.trailingBits();
    return nalUnit(nalType, w.data(), 1, layer);
}

SeiUnit read(const Bytes &unit) {
    SeiUnit out;
    EXPECT_TRUE(readSeiUnit(unit.data(), unit.size(), out));
    return out;
}

Bytes masteringDisplay(uint32_t maxLuminance, uint32_t minLuminance) {
    BitWriter w;
    // G, B, R as x265 sends BT.2020's primaries, D65 white.
    const uint32_t xy[3][2] = {{8500, 39850}, {6550, 2300}, {35400, 14600}};
    for (const auto &p : xy) {
        w.u(16, p[0]).u(16, p[1]);
    }
    w.u(16, 15635).u(16, 16450).u(32, maxLuminance).u(32, minLuminance);
    return w.data();
}

Bytes contentLightLevel(uint32_t maxCll, uint32_t maxFall) {
    return BitWriter().u(16, maxCll).u(16, maxFall).data();
}

TEST(SeiMessages, Hdr10InOnePrefixUnitThroughEmulationPrevention) {
    // min_display_mastering_luminance 1 is coded 00 00 00 01: the unit carries
    // an emulation prevention byte there, which must not shift the values.
    const Bytes unit = seiUnit(kPrefixSei, {{kSeiMasteringDisplay, masteringDisplay(10000000, 1)},
                                            {kSeiContentLightLevel, contentLightLevel(1000, 400)}});
    ASSERT_GT(unit.size(), 2u + 2u + 24u + 2u + 4u + 1u); // the escape is in
    const SeiUnit s = read(unit);
    EXPECT_EQ(s.messages, 2);
    EXPECT_EQ(s.malformed, 0);
    ASSERT_TRUE(s.hasMasteringDisplay);
    EXPECT_EQ(s.masteringDisplay.primaryX[0], 8500u);
    EXPECT_EQ(s.masteringDisplay.primaryY[0], 39850u);
    EXPECT_EQ(s.masteringDisplay.primaryX[2], 35400u);
    EXPECT_EQ(s.masteringDisplay.whitePointX, 15635u);
    EXPECT_EQ(s.masteringDisplay.whitePointY, 16450u);
    EXPECT_EQ(s.masteringDisplay.maxLuminance, 10000000u);
    EXPECT_EQ(s.masteringDisplay.minLuminance, 1u);
    ASSERT_TRUE(s.hasContentLightLevel);
    EXPECT_EQ(s.contentLightLevel.maxContentLightLevel, 1000u);
    EXPECT_EQ(s.contentLightLevel.maxPicAverageLightLevel, 400u);
}

TEST(SeiMessages, RecoveryPointAndTimeCode) {
    const Bytes recovery = BitWriter().se(-3).flag(true).flag(false).alignZero().data();
    // Two clock timestamps: the first absent, the second partial (seconds and
    // minutes, no hours) with a time offset and drop-frame counting.
    BitWriter tc;
    tc.u(2, 2).flag(false);
    tc.flag(true).u(1, 0).u(5, 4).flag(false).u(1, 0).flag(true).u(9, 17);
    tc.flag(true).u(6, 59).flag(true).u(6, 7).flag(false);
    tc.u(5, 4).u(4, 0xA);
    const Bytes unit =
        seiUnit(kPrefixSei, {{kSeiRecoveryPoint, recovery}, {kSeiTimeCode, tc.alignZero().data()}});
    const SeiUnit s = read(unit);
    ASSERT_TRUE(s.hasRecoveryPoint);
    EXPECT_EQ(s.recoveryPoint.recoveryPocCnt, -3);
    EXPECT_TRUE(s.recoveryPoint.exactMatch);
    EXPECT_FALSE(s.recoveryPoint.brokenLink);
    ASSERT_TRUE(s.hasTimeCode);
    EXPECT_EQ(s.timeCode.hours, -1);
    EXPECT_EQ(s.timeCode.minutes, 7);
    EXPECT_EQ(s.timeCode.seconds, 59);
    EXPECT_EQ(s.timeCode.frames, 17);
    EXPECT_TRUE(s.timeCode.dropFrame);
    EXPECT_EQ(s.malformed, 0);

    // A full timestamp.
    BitWriter full;
    full.u(2, 1).flag(true).u(1, 0).u(5, 0).flag(true).u(1, 0).flag(false).u(9, 24);
    full.u(6, 30).u(6, 59).u(5, 23).u(5, 0);
    const SeiUnit f = read(seiUnit(kPrefixSei, {{kSeiTimeCode, full.alignZero().data()}}));
    ASSERT_TRUE(f.hasTimeCode);
    EXPECT_EQ(f.timeCode.hours, 23);
    EXPECT_EQ(f.timeCode.minutes, 59);
    EXPECT_EQ(f.timeCode.seconds, 30);
    EXPECT_EQ(f.timeCode.frames, 24);
    EXPECT_FALSE(f.timeCode.dropFrame);
}

// user_data_registered_itu_t_t35( ) with ATSC A/53 cc_data( ).
Bytes a53(uint32_t country, uint32_t provider, uint32_t userId,
          const std::vector<std::pair<bool, uint32_t>> &pairs) {
    BitWriter w;
    w.u(8, country).u(16, provider).u(32, userId).u(8, 0x03);
    w.flag(false).flag(true).flag(false).u(5, pairs.size()).u(8, 0xFF);
    for (const auto &p : pairs) {
        w.u(5, 0x1F).flag(p.first).u(2, p.second).u(8, 0x94).u(8, 0x2C);
    }
    w.u(8, 0xFF); // marker_bits
    return w.data();
}

TEST(SeiMessages, ClosedCaptionsOnlyFromAtscA53) {
    struct Case {
        const char *what;
        Bytes payload;
        bool captions;
        int pairs608;
        int pairs708;
    } cases[] = {
        {"608 field 1 and DTVCC, one invalid pair",
         a53(0xB5, 0x0031, 0x47413934, {{true, 0}, {true, 2}, {true, 3}, {false, 1}}), true, 1, 2},
        {"no valid pair still carries the structure", a53(0xB5, 0x0031, 0x47413934, {{false, 0}}),
         true, 0, 0},
        {"another provider", a53(0xB5, 0x002F, 0x47413934, {{true, 2}}), false, 0, 0},
        {"another country", a53(0x26, 0x0031, 0x47413934, {{true, 2}}), false, 0, 0},
        {"another user identifier", a53(0xB5, 0x0031, 0x44544731, {{true, 2}}), false, 0, 0},
    };
    for (const Case &c : cases) {
        const SeiUnit s = read(seiUnit(kPrefixSei, {{kSeiUserDataRegistered, c.payload}}));
        EXPECT_EQ(s.hasCaptions, c.captions) << c.what;
        EXPECT_EQ(s.cea608Pairs, c.pairs608) << c.what;
        EXPECT_EQ(s.cea708Pairs, c.pairs708) << c.what;
        EXPECT_EQ(s.malformed, 0) << c.what;
    }
}

TEST(SeiMessages, PictureHashInSuffixUnitsOnly) {
    Bytes md5 = BitWriter().u(8, 0).data();
    md5.resize(1 + 3 * 16, 0x5A);
    const SeiUnit suffix = read(seiUnit(kSuffixSei, {{kSeiDecodedPictureHash, md5}}));
    EXPECT_TRUE(suffix.hasPictureHash);
    EXPECT_EQ(suffix.pictureHashType, 0);
    // payloadType 132 of a prefix unit is another message.
    const SeiUnit prefix = read(seiUnit(kPrefixSei, {{kSeiDecodedPictureHash, md5}}));
    EXPECT_FALSE(prefix.hasPictureHash);
    // And the prefix-only messages are not read from a suffix unit.
    const SeiUnit late =
        read(seiUnit(kSuffixSei, {{kSeiContentLightLevel, contentLightLevel(1, 2)}}));
    EXPECT_FALSE(late.hasContentLightLevel);
}

TEST(SeiMessages, LargeTypesAreSkippedByTheirSize) {
    // payloadType 300 (FF 2D) with 260 bytes (FF 05), then a known message.
    const Bytes unit = seiUnit(
        kPrefixSei, {{300, Bytes(260, 0x11)}, {kSeiContentLightLevel, contentLightLevel(7, 8)}});
    const SeiUnit s = read(unit);
    EXPECT_EQ(s.messages, 2);
    ASSERT_TRUE(s.hasContentLightLevel);
    EXPECT_EQ(s.contentLightLevel.maxContentLightLevel, 7u);
    EXPECT_EQ(s.malformed, 0);
}

TEST(SeiMessages, PayloadsThatDoNotFitAreCountedNotRecorded) {
    // Content light level of three bytes: its second value runs past the payload.
    const SeiUnit shortPayload =
        read(seiUnit(kPrefixSei, {{kSeiContentLightLevel, Bytes{0x03, 0xE8, 0x01}}}));
    EXPECT_FALSE(shortPayload.hasContentLightLevel);
    EXPECT_EQ(shortPayload.malformed, 1);

    // A payloadSize beyond the unit ends the reading.
    BitWriter w;
    w.u(8, kSeiMasteringDisplay).u(8, 24).u(32, 0x12345678).trailingBits();
    const SeiUnit cut = read(nalUnit(kPrefixSei, w.data()));
    EXPECT_FALSE(cut.hasMasteringDisplay);
    EXPECT_EQ(cut.malformed, 1);

    // Not an SEI unit.
    SeiUnit other;
    const Bytes pps = nalUnit(34, Bytes{0x80});
    EXPECT_FALSE(readSeiUnit(pps.data(), pps.size(), other));
    EXPECT_FALSE(readSeiUnit(pps.data(), 1, other));
}

TEST(SeiMessages, AccessUnitSummary) {
    const Bytes hdr =
        seiUnit(kPrefixSei,
                {{kSeiMasteringDisplay, masteringDisplay(40000000, 50)},
                 {kSeiRecoveryPoint, BitWriter().se(0).flag(false).flag(true).alignZero().data()}});
    Bytes md5 = BitWriter().u(8, 1).data();
    md5.resize(1 + 3 * 2, 0);
    const Bytes hash = seiUnit(kSuffixSei, {{kSeiDecodedPictureHash, md5}});
    // An SEI of layer 1 belongs to another layer's picture and is not read.
    const Bytes layer1 = seiUnit(kPrefixSei, {{kSeiContentLightLevel, contentLightLevel(5, 6)}}, 1);
    const Bytes slice = nalUnit(19, Bytes{0xAF, 0x00, 0x00, 0x00, 0x80});
    const Bytes au = packet({nalUnit(35, Bytes{0x50}), hdr, layer1, slice, hash});

    SeiSummary summary;
    readSeiOfAccessUnit(au.data(), au.size(), 7, summary);
    readSeiOfAccessUnit(au.data(), au.size(), 8, summary);
    EXPECT_EQ(summary.units, 4u);
    ASSERT_TRUE(summary.hasMasteringDisplay);
    EXPECT_EQ(summary.masteringDisplay.minLuminance, 50u);
    EXPECT_FALSE(summary.hasContentLightLevel);
    ASSERT_EQ(summary.recoveryPoints.size(), 2u);
    EXPECT_EQ(summary.recoveryPoints[1].au, 8u);
    EXPECT_TRUE(summary.recoveryPoints[1].point.brokenLink);
    EXPECT_EQ(summary.pictureHashCount, 2u);
    EXPECT_EQ(summary.pictureHashType, 1);
    EXPECT_EQ(summary.malformed, 0u);
}

} // namespace
