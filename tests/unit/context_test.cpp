// SPDX-License-Identifier: MIT
// Creation and destruction of a parser and its aligned memory blocks.
#include <gtest/gtest.h>

#include <cstdlib>

#include "context_driver.h"
#include "parser_fixture.h"

namespace zqtest {
namespace {

using ContextTest = ParserTest;

TEST_F(ContextTest, AFreshContextHasFreeSlotsAndNoParameterSets) {
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(ctx->picSlots[i].PicOrderCntVal, -1);
        EXPECT_EQ(ctx->picSlots[i].inUse, 0);
    }
    for (const HevcVps &v : ctx->vpsTable) {
        EXPECT_EQ(v.valid, 0);
    }
    for (const HevcSps &s : ctx->spsTable) {
        EXPECT_EQ(s.valid, 0);
    }
    for (const HevcPps &p : ctx->ppsTable) {
        EXPECT_EQ(p.valid, 0);
    }
    EXPECT_EQ(ctx->nalCapacity, 6220800u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->nal.data) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx) % 16, 0u);
    EXPECT_EQ(ctx->sliceHeader.CurrStRps, nullptr);
    EXPECT_EQ(ctx->currentSps, nullptr);
    // The whole block, slack included, belongs to the buffer.
    ctx->nal.data[ctx->nal.room - 1] = 0xAB;
}

TEST(Context, CloseOnANullHandleIsSilent) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HevcParserClose(nullptr), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

// Null arguments to HevcParserOneFrame: -2 without a context or a record to
// write, -8 without a packet or without bytes behind a length; nothing is
// printed, nothing is written.
TEST(Context, OneFrameAnswersNullArgumentsQuietly) {
    ContextDriver driver;
    const Bytes aud = packet({nalUnit(35, {0x50})});
    HevcParserPacket good{static_cast<uint32_t>(aud.size()), aud.data()};
    HevcParserPacket noData{4, nullptr};
    HevcParserPacket empty{0, nullptr};
    HevcParserFrameInfo info{7, 8, 1, 0, 9, 0xFF};
    struct Case {
        const char *name;
        HevcParserContext *context;
        HevcParserPacket *packet;
        HevcParserFrameInfo *info;
        int32_t rc;
    };
    const Case cases[] = {
        {"no context", nullptr, &good, &info, HEVCPARSER_ERR_SPS_NAL},
        {"no record", driver.context, &good, nullptr, HEVCPARSER_ERR_SPS_NAL},
        {"nothing at all", nullptr, nullptr, nullptr, HEVCPARSER_ERR_SPS_NAL},
        {"no packet", driver.context, nullptr, &info, HEVCPARSER_ERR_NO_START_CODE},
        {"no packet, no record", driver.context, nullptr, nullptr, HEVCPARSER_ERR_SPS_NAL},
        {"no bytes behind a length", driver.context, &noData, &info, HEVCPARSER_ERR_NO_START_CODE},
        {"no context, no bytes", nullptr, &noData, &info, HEVCPARSER_ERR_SPS_NAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(HevcParserOneFrame(c.context, c.packet, c.info), c.rc);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(info.flags, 0xFFu); // not even the flags are cleared
        EXPECT_EQ(good.data, aud.data());
    }
    // A null pointer with length 0 is an empty packet: no start code, as for
    // any other empty packet.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HevcParserOneFrame(driver.context, &empty, &info), HEVCPARSER_ERR_NO_START_CODE);
    ::testing::internal::GetCapturedStdout();
    // The context is unharmed.
    EXPECT_EQ(driver.feed(aud), HEVCPARSER_OK);
}

TEST(Context, CloseRefusesAContextWithoutNalBufferAndReleasesNothing) {
    HevcParserContext *ctx = HevcParserOpen();
    ASSERT_NE(ctx, nullptr);
    uint8_t *buffer = ctx->nal.data;
    ctx->nal.data = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[HevcParse]: stream buffer has been null ");
    ctx->nal.data = buffer;
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
}

TEST(Context, CloseWithoutPictureTableWarnsAndReleasesTheRest) {
    HevcParserContext *ctx = HevcParserOpen();
    ASSERT_NE(ctx, nullptr);
    std::free(ctx->picSlots);
    ctx->picSlots = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[HevcParse]:The buffer is already vacant(NULL), Check whether it has been released "
              "or error ? ");
}

TEST(Context, AlignedBlocksAreMultiplesOf16AndFreeTheirHeapAddress) {
    // Sanitizer builds check that ZQPS_freeAligned returns exactly the heap
    // block; here every size and every heap alignment is exercised.
    for (int32_t size = 0; size < 200; ++size) {
        void *spacer = std::malloc(static_cast<size_t>(size % 17) + 1);
        auto *block = static_cast<uint8_t *>(ZQPS_allocAligned(size));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
        if (size > 0) {
            block[0] = 1;
            block[size - 1] = 2;
        }
        ZQPS_freeAligned(block);
        std::free(spacer);
    }
    EXPECT_EQ(ZQPS_allocAligned(-1), nullptr);
}

TEST(Context, ContextsAreIndependent) {
    HevcParserContext *a = HevcParserOpen();
    HevcParserContext *b = HevcParserOpen();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    a->picSlots[0].inUse = 1;
    EXPECT_EQ(b->picSlots[0].inUse, 0);
    EXPECT_NE(a->nal.data, b->nal.data);
    EXPECT_EQ(HevcParserClose(a), HEVCPARSER_OK);
    EXPECT_EQ(HevcParserClose(b), HEVCPARSER_OK);
}

} // namespace
} // namespace zqtest
