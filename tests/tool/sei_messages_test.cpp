// SPDX-License-Identifier: MIT
// The checker's SEI reader on units built with the bit writer.
#include <gtest/gtest.h>

#include <string>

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

// user_data_unregistered( ): a UUID, then the payload's bytes.
Bytes unregistered(const std::string &text) {
    BitWriter w;
    for (uint32_t i = 0; i < 16; ++i) {
        w.u(8, 0xA0 + i); // uuid_iso_iec_11578
    }
    w.bytes(Bytes(text.begin(), text.end()));
    return w.data();
}

TEST(SeiMessages, EncoderTextFromUnregisteredUserData) {
    const std::string x265 =
        "x265 (build 199) - 3.5+1-f0c1022b6:[Linux][GCC 12.2.0][64 bit] 10bit - H.265/HEVC codec "
        "- Copyright 2013-2018 (c) Multicoreware, Inc - http://x265.org - options: cpuid=1111039 "
        "bframes=4 crf=30.0";
    struct Case {
        std::string payload; // behind the UUID
        bool text;           // read as text
        const char *name;
        const char *settings;
    } cases[] = {
        {x265 + std::string(1, '\0'), true, "x265 3.5+1-f0c1022b6",
         "cpuid=1111039 bframes=4 crf=30.0"},
        {"x265 (build 79) - 2.1:[Windows][MSVC] 8bit - options: ref=3", true, "x265 2.1", "ref=3"},
        {"  HM software: Encoder Version [16.20] (including RExt)\r\n[Linux][GCC]\n", true,
         "HM software: Encoder Version [16.20] (including RExt)", ""},
        {"Lavc60 libkvazaar - options: preset=ultrafast", true, "Lavc60 libkvazaar",
         "preset=ultrafast"},
        {"\tmy encoder\t", true, "my encoder", ""},
        // Not text: binary bytes, blank text, nothing behind the UUID.
        {std::string("abc\x01", 4), false, "", ""},
        {std::string("caf\xC3\xA9", 5), false, "", ""},
        {"   \r\n", false, "", ""},
        {std::string(1, '\0') + "x265", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        const SeiUnit u =
            read(seiUnit(kPrefixSei, {{kSeiUserDataUnregistered, unregistered(c.payload)}}));
        EXPECT_EQ(u.malformed, 0);
        ASSERT_EQ(u.hasText, c.text);
        if (c.text) {
            const EncoderInfo e = encoderOf(u.text);
            EXPECT_EQ(e.name, c.name);
            EXPECT_EQ(e.settings, c.settings);
        }
    }
    // Shorter than its UUID: malformed, no text. Text past the kept length is cut.
    const SeiUnit shortUnit =
        read(seiUnit(kPrefixSei, {{kSeiUserDataUnregistered, Bytes{1, 2, 3}}}));
    EXPECT_EQ(shortUnit.malformed, 1);
    EXPECT_FALSE(shortUnit.hasText);
    const SeiUnit longUnit = read(
        seiUnit(kPrefixSei, {{kSeiUserDataUnregistered, unregistered(std::string(5000, 'a'))}}));
    EXPECT_EQ(longUnit.text.size(), kMaxEncoderText);
    // The summary keeps the first text of the stream.
    SeiSummary summary;
    addSeiUnit(summary,
               read(seiUnit(kPrefixSei, {{kSeiUserDataUnregistered, unregistered("first")}})), 0);
    addSeiUnit(summary,
               read(seiUnit(kPrefixSei, {{kSeiUserDataUnregistered, unregistered("second")}})), 1);
    EXPECT_EQ(summary.text, "first");
}

TEST(SeiMessages, HdrFormatFromTransferAndSei) {
    SeiSummary none;
    SeiSummary mastering;
    addSeiUnit(mastering,
               read(seiUnit(kPrefixSei, {{kSeiMasteringDisplay, masteringDisplay(10000000, 1)}})),
               0);
    SeiSummary light;
    addSeiUnit(light,
               read(seiUnit(kPrefixSei, {{kSeiContentLightLevel, contentLightLevel(1000, 400)}})),
               0);
    SeiSummary hlg;
    addSeiUnit(hlg, read(seiUnit(kPrefixSei, {{kSeiAlternativeTransfer, Bytes{18}}})), 0);
    EXPECT_EQ(hlg.preferredTransfer, 18);
    struct Case {
        int transfer;
        int primaries;
        const SeiSummary *sei;
        const char *format;
    } cases[] = {
        {16, 9, &mastering, "HDR10"},
        {16, 9, &light, "HDR10"},
        {16, 9, &none, "PQ without mastering data"},
        {16, 1, &light, "PQ without mastering data"},
        {16, 1, &mastering, "PQ"},
        {18, 9, &none, "HLG"},
        {14, 9, &hlg, "HLG"},
        {14, 9, &none, "SDR"},
        {1, 1, &mastering, "SDR"},
        {2, 2, &hlg, "SDR"},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(hdrFormatName(c.transfer, c.primaries, *c.sei), c.format)
            << "transfer " << c.transfer << ", primaries " << c.primaries;
    }
}

} // namespace
