// SPDX-License-Identifier: MIT
// The heap refuses: each allocation of HevcParserOpen in turn, and the growth
// of the NAL buffer. The binary is linked with --wrap for malloc, calloc and
// free, so that every heap call of the static core passes the switch below.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "ZqHevcParser.h"
#include "api/parser_context.h"
#include "param_set_writer.h"

extern "C" {
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void __real_free(void *block);
}

namespace {

// While armed, counts the heap calls, refuses the failAt-th of them and
// keeps the blocks handed out until they are freed.
struct HeapSwitch {
    bool armed = false;
    int failAt = 0; // 1 for the first call; 0 refuses none
    int calls = 0;
    void *live[16] = {};
    int liveCount = 0;

    void arm(int refuse) {
        armed = true;
        failAt = refuse;
        calls = 0;
    }
    void disarm() { armed = false; }

    // Null for the refused call; otherwise what obtain() gives, remembered.
    template <typename Obtain> void *call(Obtain obtain) {
        if (!armed) {
            return obtain();
        }
        if (++calls == failAt) {
            return nullptr;
        }
        void *block = obtain();
        if (block != nullptr && liveCount < 16) {
            live[liveCount++] = block;
        }
        return block;
    }

    void released(void *block) {
        for (int i = 0; i < liveCount; ++i) {
            if (live[i] == block) {
                live[i] = live[--liveCount];
                return;
            }
        }
    }
};

HeapSwitch heap;

} // namespace

extern "C" {
void *__wrap_malloc(size_t size) {
    return heap.call([&] { return __real_malloc(size); });
}
void *__wrap_calloc(size_t count, size_t size) {
    return heap.call([&] { return __real_calloc(count, size); });
}
void __wrap_free(void *block) {
    heap.released(block);
    __real_free(block);
}
}

namespace {

using namespace zqtest;

// The writer's parameter sets with every field at its default. The fields
// are built here, not through the `= {}` default arguments of
// parameterSetPacket(): clang 14 leaves the default constructor of the
// std::vector<uint32_t> array in SpsSccExtensionFields uninstantiated when an
// aggregate holding such an array is value-initialized by a default argument
// (it emits the call, but no definition). Unit test binaries get the
// definition from other translation units; this binary has none, so its link
// failed.
Bytes defaultParameterSets() {
    const VpsFields vps{};
    const SpsFields sps{};
    const PpsFields pps{};
    return parameterSetPacket(vps, sps, pps);
}

class AllocFailure : public testing::Test {
protected:
    void TearDown() override { heap.disarm(); }

    // HevcParserOpen with the refuseAt-th heap call refused (0: none), and
    // what it printed.
    HevcParserContext *open(int refuseAt, std::string *out) {
        testing::internal::CaptureStdout();
        heap.arm(refuseAt);
        HevcParserContext *ctx = HevcParserOpen();
        heap.disarm();
        *out = testing::internal::GetCapturedStdout();
        return ctx;
    }

    int32_t feed(HevcParserContext *ctx, const Bytes &bytes, HevcParserFrameInfo *info) {
        HevcParserPacket pkt{static_cast<uint32_t>(bytes.size()), bytes.data()};
        testing::internal::CaptureStdout();
        const int32_t rc = HevcParserOneFrame(ctx, &pkt, info);
        testing::internal::GetCapturedStdout();
        return rc;
    }
};

// Context, NAL buffer, picture table: three blocks, all given back by Close.
TEST_F(AllocFailure, OpenTakesThreeBlocksAndCloseReturnsThem) {
    std::string out;
    HevcParserContext *ctx = open(0, &out);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(heap.calls, 3);
    EXPECT_EQ(heap.liveCount, 3);
    heap.arm(0);
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
    heap.disarm();
    EXPECT_EQ(heap.liveCount, 0);
}

TEST_F(AllocFailure, OpenRefusedAtEachBlockReturnsNullAndHoldsNothing) {
    const struct {
        int refuse;
        const char *message;
    } cases[] = {
        {1, "[HevcParse]:Memory malloc error!\n"},        // the context
        {2, "[HevcParse]:Memory malloc error!\n"},        // the NAL buffer
        {3, "[HevcParse]:failed to allocate memory! \n"}, // the picture table
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.refuse);
        std::string out;
        EXPECT_EQ(open(c.refuse, &out), nullptr);
        EXPECT_EQ(heap.calls, c.refuse); // nothing tried after the refusal
        EXPECT_EQ(heap.liveCount, 0);
        EXPECT_EQ(out, c.message);
    }
}

// A packet longer than the NAL buffer whose growth the heap refuses: -14,
// the old buffer and its capacity kept, nothing held; later packets parse,
// the same long packet grows the buffer once the heap allows it, and Close
// gives everything back.
TEST_F(AllocFailure, RefusedGrowthKeepsTheContextUsable) {
    std::string out;
    HevcParserContext *ctx = open(0, &out);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(heap.liveCount, 3);
    uint8_t *const buffer = ctx->nal.data;
    HevcParserFrameInfo info{};

    Bytes filler(ZQPS_INITIAL_NAL_CAPACITY + 100, 0xFF); // filler data, type 38
    filler.push_back(0x80);
    const Bytes big = packet({defaultParameterSets(), nalUnit(38, filler)}, StartCode::Three);
    ASSERT_GT(big.size(), ZQPS_INITIAL_NAL_CAPACITY);

    heap.arm(1);
    EXPECT_EQ(feed(ctx, big, &info), HEVCPARSER_ERR_NAL_TOO_BIG);
    heap.disarm();
    EXPECT_EQ(heap.calls, 1);
    EXPECT_EQ(heap.liveCount, 3);
    EXPECT_EQ(ctx->nal.data, buffer);
    EXPECT_EQ(ctx->nalCapacity, ZQPS_INITIAL_NAL_CAPACITY);

    EXPECT_EQ(feed(ctx, defaultParameterSets(), &info), HEVCPARSER_OK);
    EXPECT_EQ(info.width, 416);

    heap.arm(0);
    info = HevcParserFrameInfo{};
    EXPECT_EQ(feed(ctx, big, &info), HEVCPARSER_OK);
    EXPECT_EQ(info.width, 416);
    EXPECT_EQ(ctx->nalCapacity, big.size() + 1024);
    EXPECT_EQ(heap.calls, 1);
    EXPECT_EQ(heap.liveCount, 3); // the new buffer in place of the old one
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
    heap.disarm();
    EXPECT_EQ(heap.liveCount, 0);
}

// A unit longer than the NAL buffer's first block, in a packet short of the
// growth message: refused, the packet fails with -14 and the context stays
// usable; allowed, it parses.
TEST_F(AllocFailure, RefusedRoomForALongUnitFailsItsPacketOnly) {
    std::string out;
    HevcParserContext *ctx = open(0, &out);
    ASSERT_NE(ctx, nullptr);
    HevcParserFrameInfo info{};
    Bytes filler(ZQPS_NAL_BUFFER_START + 100, 0xFF);
    filler.push_back(0x80);
    const Bytes longer = packet({defaultParameterSets(), nalUnit(38, filler)}, StartCode::Three);
    ASSERT_LT(longer.size(), ZQPS_INITIAL_NAL_CAPACITY);

    heap.arm(1);
    EXPECT_EQ(feed(ctx, longer, &info), HEVCPARSER_ERR_NAL_TOO_BIG);
    heap.disarm();
    EXPECT_EQ(ctx->nal.room, ZQPS_NAL_BUFFER_START);
    EXPECT_EQ(ctx->nal.refused, 0);
    EXPECT_EQ(feed(ctx, defaultParameterSets(), &info), HEVCPARSER_OK);

    heap.arm(0);
    EXPECT_EQ(feed(ctx, longer, &info), HEVCPARSER_OK);
    EXPECT_EQ(heap.calls, 1);
    heap.disarm();
    EXPECT_GT(ctx->nal.room, filler.size());
    EXPECT_EQ(HevcParserClose(ctx), HEVCPARSER_OK);
}

// The bit reader's pieces refused room: the block is marked refused, the
// rest of the unit dropped, and reads beyond what is in place read as 0.
TEST_F(AllocFailure, RefusedRoomForReaderPiecesDropsTheRest) {
    Bytes escaped(200, 0x11);
    HevcNalBuffer buffer{};
    buffer.room = 16;
    buffer.data = static_cast<uint8_t *>(ZQPS_allocAligned(16));
    ASSERT_NE(buffer.data, nullptr);
    std::copy(escaped.begin(), escaped.begin() + 8, buffer.data);
    HevcBitReader r{};
    HevcBitReaderRest rest{};
    rest.buffer = &buffer;
    ZQPS_initBitReaderInPart(&r, buffer.data, 8, &rest, escaped.data() + 8,
                             escaped.data() + escaped.size());
    heap.arm(1);
    Bytes read;
    for (int i = 0; i < 16; ++i) {
        read.push_back(static_cast<uint8_t>(ZQPS_readBits(&r, 8)));
    }
    heap.disarm();
    Bytes want(8, 0x11);
    want.resize(16, 0x00);
    EXPECT_EQ(read, want);
    EXPECT_EQ(buffer.refused, 1);
    EXPECT_GT(buffer.refusedBytes, 16u);
    EXPECT_EQ(rest.pending, nullptr);
    EXPECT_EQ(buffer.room, 16u);
    ZQPS_freeAligned(buffer.data);
}

} // namespace
