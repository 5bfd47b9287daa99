// SPDX-License-Identifier: MIT
// The NAL unit header: its fields, the TemporalId rules by type, and the
// removal of emulation prevention bytes.
#include <gtest/gtest.h>

#include "bitstream/emulation_prevention.h"
#include "parser_fixture.h"

namespace zqtest {
namespace {

using NalUnitHeaderTest = ParserTest;

// Each row goes in as a packet of its own, so a refusal can only come from that row's type, layer
// and TemporalId.
TEST_F(NalUnitHeaderTest, TemporalIdRulesByType) {
    struct Case {
        uint32_t type;
        uint32_t tidPlus1;
        uint32_t layer;
        bool refused;
    };
    // Types 2 and 3 need a TemporalId above 0 in every layer tried, types 4 and 5 only in layer 0:
    // {5, 1, 0} is refused, {5, 1, 32} passes. A tidPlus1 of 0 is refused whatever the type.
    const Case cases[] = {
        {32, 1, 0, false}, {32, 2, 0, true},   {33, 2, 0, true},  {34, 3, 0, false},
        {19, 1, 0, false}, {19, 2, 0, true},   {23, 2, 0, true},  {22, 1, 0, false},
        {2, 1, 0, true},   {2, 2, 0, false},   {5, 1, 0, true},   {1, 4, 0, false},
        {1, 7, 0, false},  {1, 0, 0, true},    {35, 1, 0, false}, {35, 2, 0, true},
        {38, 2, 0, true},  {39, 1, 0, false},  {40, 7, 0, false}, {12, 5, 0, false},
        {1, 1, 1, false},  {48, 1, 63, false}, {4, 1, 1, false},  {5, 1, 32, false},
        {2, 1, 1, true},   {3, 1, 32, true},   {19, 2, 1, true},  {4, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " tid+1 " << c.tidPlus1);
        // Payload: a 1 bit; slice types fail their header later, but never
        // with -13 from this table.
        const FeedResult r = feed(packet({nalUnit(c.type, {0x80}, c.tidPlus1, c.layer)}));
        // The header fields are checked for refused rows too: they must be stored before the rules
        // are applied.
        EXPECT_EQ(ctx->nal_unit_type, c.type);
        EXPECT_EQ(ctx->nuh_layer_id, c.layer);
        EXPECT_EQ(ctx->nuh_temporal_id_plus1, c.tidPlus1);
        // With tidPlus1 0 the subtraction wraps, and the cast leaves 255 as the expected
        // TemporalId.
        EXPECT_EQ(ctx->TemporalId, static_cast<uint8_t>(c.tidPlus1 - 1));
        if (c.refused) {
            EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
            EXPECT_EQ(r.out, nalTypeRefusedLine(static_cast<int>(c.type)) + parseErrorLine(-13));
        } else {
            EXPECT_NE(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
            EXPECT_EQ(r.out.find("nal unit type"), std::string::npos);
        }
    }
}

TEST_F(NalUnitHeaderTest, ForbiddenZeroBitIsRefused) {
    Bytes unit = nalUnit(35, {0x50});
    // Sets the top bit alone: 0x46 becomes 0xC6, the type bits still read 35, and the message
    // names that type.
    unit[0] |= 0x80;
    const FeedResult r = feed(packet({unit}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(ctx->forbidden_zero_bit, 1);
    EXPECT_EQ(r.out, nalTypeRefusedLine(35) + parseErrorLine(-13));
}

TEST_F(NalUnitHeaderTest, SkippedTypesLeaveTheFrameInfoAlone) {
    // Set once before the loop, so a write by any of the types still shows in the checks behind
    // it.
    info = {7, 8, 1, 0, 9, 0};
    for (uint32_t type : {10u, 15u, 22u, 23u, 35u, 36u, 37u, 38u, 39u, 40u, 47u, 63u}) {
        EXPECT_EQ(feed(packet({nalUnit(type, {0x80})})).rc, HEVCPARSER_OK) << type;
    }
    EXPECT_EQ(info.width, 7);
    EXPECT_EQ(info.height, 8);
    EXPECT_EQ(info.slice_type, 1u);
    EXPECT_EQ(info.PicOrderCntVal, 9);
}

TEST(EmulationPrevention, RemovesOnlyA03BehindExactlyTwoZeros) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // In 00 00 03 00 00 03 the zero count restarts behind the first removed 03, so the second goes
    // as well. In 00 00 03 03 no zeros precede the last 03, and it stays.
    const Case cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},       {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
        {{0, 0, 0, 3}, {0, 0, 0, 3}},    {{0, 3}, {0, 3}},
        {{0x11, 0, 0, 3}, {0x11, 0, 0}}, {{0, 0, 3, 3}, {0, 0, 3}},
        {{0, 0, 3, 0, 3}, {0, 0, 0, 3}}, {{}, {}},
    };
    for (const Case &c : cases) {
        // The removal works in place, so it gets a copy.
        Bytes buf = c.in;
        const int32_t n =
            ZQPS_removeEmulationPrevention(buf.data(), static_cast<int32_t>(buf.size()));
        // Only the first n bytes are the result; the buffer keeps its old size.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.out);
    }
}

TEST_F(NalUnitHeaderTest, ReaderCoversTheRbspBehindTheHeader) {
    // Payload 00 00 03 01 arrives as 00 00 01: the reader sees three bytes.
    const FeedResult r = feed(packet({concat({nalHeader(39), {0x00, 0x00, 0x03, 0x01}})}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK);
    EXPECT_EQ(ctx->nalLength, 3);
    EXPECT_EQ(ctx->bitReader.rbspStart, ctx->nal.data + 2);
    // The end is exclusive: 2 header bytes plus 3 payload bytes.
    EXPECT_EQ(ctx->bitReader.rbspEnd, ctx->nal.data + 5);
    EXPECT_EQ(ctx->bitReader.bytePos, 0u);
    EXPECT_EQ(ctx->nal.data[4], 0x01);
}

} // namespace
} // namespace zqtest
