// SPDX-License-Identifier: MIT
// The NAL buffer grows from its small first block as far as the units copied
// into it need, and the bit reader's pieces of a slice segment grow it too.
#include <gtest/gtest.h>

#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/nal_buffer.h"
#include "common/aligned_memory.h"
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
            const uint8_t *before = ctx->nal.data;
            info = HevcParserFrameInfo{};
            const FeedResult r = feed(pkt);
            EXPECT_EQ(r.rc, HEVCPARSER_OK);
            EXPECT_EQ(r.out, plain.out);
            EXPECT_EQ(info.width, expected.width);
            EXPECT_EQ(info.height, expected.height);
            EXPECT_EQ(info.slice_type, expected.slice_type);
            EXPECT_EQ(info.PicOrderCntVal, expected.PicOrderCntVal);
            EXPECT_EQ(ctx->nalLength, static_cast<int32_t>(filler.size())); // its payload
            EXPECT_GE(ctx->nal.room, filler.size() + 2);
            EXPECT_EQ(ctx->nalCapacity, ZQPS_INITIAL_NAL_CAPACITY); // no growth announced
            EXPECT_EQ(reinterpret_cast<uintptr_t>(ctx->nal.data) % 16, 0u);
            if (pass == 1) {
                EXPECT_EQ(ctx->nal.data, before);
            }
        }
    }
}

// A block the bit reader's pieces outgrow: it grows, the bytes in place move
// with it, and the reads give the whole payload's bytes.
TEST(BitReaderRoom, PiecesBeyondTheBlockGrowIt) {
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
    HevcNalBuffer buffer{};
    buffer.room = 16;
    buffer.data = static_cast<uint8_t *>(ZQPS_allocAligned(16));
    ASSERT_NE(buffer.data, nullptr);
    std::copy(escaped.begin(), escaped.begin() + 8, buffer.data); // ends on a non-zero byte
    ASSERT_NE(escaped[7], 0x00);
    HevcBitReader r{};
    HevcBitReaderRest rest{};
    rest.buffer = &buffer;
    ZQPS_initBitReaderInPart(&r, buffer.data, 8, &rest, escaped.data() + 8,
                             escaped.data() + escaped.size());
    Bytes read;
    for (size_t i = 0; i < whole.size(); ++i) {
        read.push_back(static_cast<uint8_t>(ZQPS_readBits(&r, 8)));
    }
    EXPECT_EQ(read, whole);
    EXPECT_GT(buffer.room, 16u);
    EXPECT_EQ(r.rbspStart, buffer.data);
    EXPECT_LE(r.rbspEnd, buffer.data + buffer.room);
    EXPECT_EQ(buffer.refused, 0);
    ZQPS_freeAligned(buffer.data);
}

} // namespace
} // namespace zqtest
