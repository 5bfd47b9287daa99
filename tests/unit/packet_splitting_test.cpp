// SPDX-License-Identifier: MIT
// Splitting packets into NAL units: start code forms, zero runs, the data
// cursor, empty and one-byte units, buffer growth and the size limit.
#include <gtest/gtest.h>

#include "parser_fixture.h"

namespace zqtest {
namespace {

// Access unit delimiter (type 35) with pic_type 2 and trailing bits: a unit
// the parser accepts and skips.
Bytes aud() {
    return nalUnit(35, BitWriter().u(3, 2).trailingBits().data());
}
// An access unit delimiter with TemporalId 1: refused, so the call stops on
// it and the buffer shows exactly the bytes that it received.
Bytes refusedAud(const Bytes &payload) {
    return concat({nalHeader(35, 2), payload});
}

using SplittingTest = ParserTest;

TEST_F(SplittingTest, WorkedExampleStopsOnTheFirstUnitWithItsFourBytes) {
    // 00 00 00 01 | VPS header with TemporalId 1 + 0C 01 | 00 00 01 | SPS ...
    const Bytes first = refusedAud({0x0C, 0x01});
    const Bytes pkt = packet({first, concat({nalHeader(33), {0x01, 0x60}})});
    const FeedResult r = feed(pkt);
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
    // The cursor stops at the first zero byte of the second start code.
    EXPECT_EQ(r.dataAfter, pkt.data() + 8);
    EXPECT_EQ(ctx->nal.data[0], first[0]);
    EXPECT_EQ(ctx->nalLength, 2); // payload 0C 01, no zero byte of the next start code
    EXPECT_EQ(r.out, nalTypeRefusedLine(35) + parseErrorLine(-13));
}

TEST_F(SplittingTest, ZeroBytesInFrontOfAStartCodeNeverReachTheUnitBefore) {
    struct Case {
        const char *name;
        Bytes pkt;
        int32_t payloadLength;
    };
    const Bytes payload = {0x10};
    const Case cases[] = {
        {"three-byte then four-byte start code",
         concat({{0, 0, 1}, refusedAud(payload), {0, 0, 0, 1}, aud()}), 1},
        {"five zero bytes between units",
         concat({{0, 0, 1}, refusedAud(payload), {0, 0, 0, 0, 0, 1}, aud()}), 1},
        {"zero bytes at the packet end stay", concat({{0, 0, 1}, refusedAud(payload), {0, 0}}), 3},
        {"bytes before the first start code are skipped",
         concat({{0xAA, 0x00, 0xBB, 0x01}, {0, 0, 1}, refusedAud(payload)}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const FeedResult r = feed(c.pkt);
        EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
        EXPECT_EQ(ctx->nal_unit_type, 35);
        EXPECT_EQ(ctx->nalLength, c.payloadLength);
    }
}

TEST_F(SplittingTest, OneUnitRunsToThePacketEndAndTheCursorFollows) {
    const Bytes pkt = packet({aud()});
    const FeedResult r = feed(pkt);
    EXPECT_EQ(r.rc, HEVCPARSER_OK);
    EXPECT_EQ(r.dataAfter, pkt.data() + pkt.size());
    EXPECT_EQ(ctx->nalLength, 1);
    EXPECT_EQ(r.out, "");
}

TEST_F(SplittingTest, NoStartCodeGivesBothMessagesAndLeavesTheCursor) {
    const Bytes cases[] = {{}, {0x00, 0x01, 0x46}, {0x46, 0x01, 0x00, 0x00}, {0x00, 0x00}};
    for (const Bytes &pkt : cases) {
        const FeedResult r = feed(pkt);
        EXPECT_EQ(r.rc, HEVCPARSER_ERR_NO_START_CODE);
        EXPECT_EQ(r.dataAfter, pkt.data());
        EXPECT_EQ(r.out, "[HevcParse]:do not find any start prefix with 0x000001, check the stream "
                         "file[HevcParse]:The Stream is error!\n");
    }
}

TEST_F(SplittingTest, EmptyUnitsAreSkippedAndOneByteUnitsRefused) {
    const std::string ebsp = "[HevcParse]:the input parameter of EBSP to RBSP is ERROR!";
    // An SEI leaves 4E 01 in the buffer; a one-byte unit decoded with the
    // stale second byte would become a slice segment (0x26: IDR_W_RADL).
    const Bytes sei = nalUnit(39, BitWriter().u(8, 5).u(8, 1).u(8, 0).trailingBits().data());
    // Units: SEI, empty, empty, AUD, empty (behind the final start code).
    const Bytes empty = concat({packet({sei}), {0, 0, 1}, {0, 0, 1}, packet({aud()}), {0, 0, 1}});
    FeedResult r = feed(empty);
    EXPECT_EQ(r.rc, HEVCPARSER_OK);
    EXPECT_EQ(r.dataAfter, empty.data() + empty.size());
    EXPECT_EQ(r.out, ebsp + ebsp + ebsp);
    // A NAL unit header cut to its first byte ends the packet with -13.
    for (uint8_t first : {uint8_t{0x02}, uint8_t{0x26}}) {
        const Bytes cut = concat({packet({sei}), {0, 0, 1, first}, packet({aud()})});
        r = feed(cut);
        EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE) << int{first};
        EXPECT_EQ(r.dataAfter, cut.data() + 4 + sei.size() + 4) << int{first};
        EXPECT_EQ(r.out, ebsp + parseErrorLine(-13)) << int{first};
    }
}

TEST_F(SplittingTest, AFailingUnitEndsThePacketBehindIt) {
    const Bytes bad = refusedAud({0x10});
    const Bytes pkt = packet({aud(), bad, refusedAud({0x20, 0x30})});
    const FeedResult r = feed(pkt);
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(r.dataAfter, pkt.data() + 4 + aud().size() + 4 + bad.size());
    EXPECT_EQ(ctx->nalLength, 1); // the second unit, not the third
    EXPECT_EQ(r.out, nalTypeRefusedLine(35) + parseErrorLine(-13));
}

TEST_F(SplittingTest, ALongPacketGrowsTheBufferOnceForItsLengthPlus1024) {
    const std::string growth = "[HevcParse]:the malloc buffer is less than current size , "
                               "\t\t\t   need larger buffer in the lib" +
                               kComma + "it will now realloc";
    Bytes pkt = packet({aud()});
    pkt.resize(6220801, 0x55); // the AUD's payload grows into one long unit
    FeedResult r = feed(pkt);
    EXPECT_EQ(r.rc, HEVCPARSER_OK);
    EXPECT_EQ(r.out, growth);
    EXPECT_EQ(ctx->nalCapacity, 6220801u + 1024u);
    EXPECT_EQ(ctx->nalLength, 6220801 - 6);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->nal.data) % 16, 0u);

    pkt.resize(6220801 + 1024, 0x55);
    r = feed(pkt);
    EXPECT_EQ(r.rc, HEVCPARSER_OK);
    EXPECT_EQ(r.out, "");

    pkt.resize(6220801 + 1025, 0x55);
    r = feed(pkt);
    EXPECT_EQ(r.out, growth);
    EXPECT_EQ(ctx->nalCapacity, 6220801u + 1025u + 1024u);
}

TEST_F(SplittingTest, ALengthBeyondTheSizeLimitIsRefusedBeforeAnyByteIsRead) {
    const Bytes small = packet({aud()});
    // Only the length is looked at: the bytes behind the small buffer are
    // never touched, so this is safe.
    for (uint32_t length : {0x7FFFFFFFu - 1023u, 0xFFFFFFFFu}) {
        HevcParserPacket pkt{length, small.data()};
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(HevcParserOneFrame(ctx, &pkt, &info), HEVCPARSER_ERR_NAL_TOO_BIG);
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(pkt.data, small.data());
        EXPECT_EQ(ctx->nalCapacity, 6220800u);
    }
    EXPECT_EQ(feed(small).rc, HEVCPARSER_OK);
}

TEST_F(SplittingTest, EveryCallClearsTheFlagsAndTheFirstSliceRecord) {
    info.flags = 0xFFFFFFFFu;
    ctx->firstSliceSeen = 1;
    EXPECT_EQ(feed(packet({aud()})).rc, HEVCPARSER_OK);
    EXPECT_EQ(info.flags, 0u);
    EXPECT_EQ(ctx->firstSliceSeen, 0);
}

} // namespace
} // namespace zqtest
