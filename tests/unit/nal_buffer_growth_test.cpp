// SPDX-License-Identifier: MIT
// The NAL buffer grows from its small first block as far as the units copied
// into it need, and the bit reader's pieces of a slice segment grow it too.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/emulation_prevention.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace zqtest {
namespace {

using NalBufferGrowthTest = ParserTest;

// A filler data unit (type 38) of length payload bytes behind an IDR
// picture's slice segment: the packet parses as it does without it, however
// the unit compares with the buffer's first block, and the second such
// packet finds the buffer long enough (no growth after the first).
TEST_F(NalBufferGrowthTest, ALongUnitParsesAsWithoutItAndGrowsTheBufferOnce) {
    const Bytes sets = parameterSetPacket();
    const Bytes slice = sliceNal(19);
    const FeedResult plain = feed(packet({sets, slice}));
    ASSERT_EQ(plain.rc, HEVCPARSER_OK);
    const HevcParserFrameInfo expected = info;
    for (size_t length : {size_t{100}, size_t{ZQPS_NAL_BUFFER_START} + 100u, size_t{300000}}) {
        SCOPED_TRACE(length);
        Bytes filler(length, 0xFF);
        filler.push_back(0x80);
        const Bytes pkt = packet({sets, slice, nalUnit(38, filler)});
        for (int pass = 0; pass < 2; ++pass) {
            const uint8_t *before = ctx->nalBuffer;
            info = HevcParserFrameInfo{};
            const FeedResult r = feed(pkt);
            EXPECT_EQ(r.rc, HEVCPARSER_OK);
            EXPECT_EQ(r.out, plain.out);
            EXPECT_EQ(info.width, expected.width);
            EXPECT_EQ(info.height, expected.height);
            EXPECT_EQ(info.slice_type, expected.slice_type);
            EXPECT_EQ(info.PicOrderCntVal, expected.PicOrderCntVal);
            EXPECT_EQ(ctx->nalLength, static_cast<int32_t>(filler.size())); // its payload
            EXPECT_GE(ctx->nalRoom, filler.size() + 2);
            EXPECT_EQ(ctx->nalCapacity, ZQPS_INITIAL_NAL_CAPACITY); // no growth announced
            EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->nalBuffer) % 16, 0u);
            if (pass == 1) {
                EXPECT_EQ(ctx->nalBuffer, before);
            }
        }
    }
}

// A block the bit reader's pieces outgrow: makeRoom moves the bytes in place
// into a longer one, and the reads give the whole payload's bytes; when it
// has no memory, the rest is dropped and reads beyond read as 0.
struct GrowingBlock {
    std::vector<uint8_t> bytes;
    int moves = 0;
    bool refuse = false;
};

uint8_t *moveInto(HevcBitReaderRest *rest, const uint8_t *start, const uint8_t *end,
                  uint64_t more) {
    auto *block = static_cast<GrowingBlock *>(rest->owner);
    if (block->refuse) {
        return nullptr;
    }
    std::vector<uint8_t> longer(static_cast<size_t>(end - start) + more);
    std::copy(start, end, longer.begin());
    block->bytes.swap(longer);
    ++block->moves;
    rest->roomEnd = block->bytes.data() + block->bytes.size();
    return block->bytes.data();
}

TEST(BitReaderRoom, PiecesBeyondTheBlockMoveItOrAreDropped) {
    Bytes escaped;
    for (int i = 0; i < 400; ++i) {
        escaped.push_back(static_cast<uint8_t>(i % 5 == 0 ? 0x00 : i));
        if (i % 50 == 7) {
            escaped.insert(escaped.end(), {0x00, 0x00, 0x03, 0x01});
        }
    }
    escaped.push_back(0x80);
    Bytes whole = escaped;
    whole.resize(static_cast<size_t>(
        ZQPS_removeEmulationPrevention(whole.data(), static_cast<int32_t>(whole.size()))));
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "moved");
        GrowingBlock block;
        block.refuse = refuse;
        block.bytes.assign(escaped.begin(), escaped.begin() + 8); // ends on a non-zero byte
        ASSERT_NE(block.bytes.back(), 0x00);
        block.bytes.resize(16);
        HevcBitReader r{};
        HevcBitReaderRest rest{};
        rest.roomEnd = block.bytes.data() + block.bytes.size();
        rest.makeRoom = moveInto;
        rest.owner = &block;
        ZQPS_initBitReaderInPart(&r, block.bytes.data(), 8, &rest, escaped.data() + 8,
                                 escaped.data() + escaped.size());
        Bytes read;
        for (size_t i = 0; i < whole.size(); ++i) {
            read.push_back(static_cast<uint8_t>(ZQPS_readBits(&r, 8)));
        }
        if (refuse) {
            Bytes first(whole.begin(), whole.begin() + 8);
            first.resize(whole.size(), 0x00);
            EXPECT_EQ(read, first);
            EXPECT_EQ(rest.pending, nullptr);
            EXPECT_EQ(block.moves, 0);
        } else {
            EXPECT_EQ(read, whole);
            EXPECT_GE(block.moves, 1);
            EXPECT_EQ(r.rbspStart, block.bytes.data());
            EXPECT_LE(r.rbspEnd, rest.roomEnd);
        }
    }
}

} // namespace
} // namespace zqtest
