// SPDX-License-Identifier: MIT
// u(n), ue(v), se(v), the end-of-RBSP test and byte alignment.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ZqHevcParser.h"
#include "bit_writer.h"
#include "bitstream/bit_reader.h"
#include "common/bit_ops.h"

namespace zqtest {
namespace {

HevcBitReader readerOver(const Bytes &bytes) {
    HevcBitReader r{};
    ZQPS_initBitReader(&r, bytes.data(), static_cast<int32_t>(bytes.size()));
    return r;
}

TEST(BitReader, ReadBitsZeroChangesNothing) {
    const Bytes b = BitWriter().u(8, 0xA5).u(8, 0x5A).data();
    HevcBitReader r = readerOver(b);
    EXPECT_EQ(ZQPS_readBits(&r, 0), 0u);
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 0u);
    ZQPS_readBits(&r, 3);
    EXPECT_EQ(ZQPS_readBits(&r, 0), 0u);
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 3u);
    EXPECT_EQ(ZQPS_readBits(&r, 5), 0x05u);
}

TEST(BitReader, ThirtyTwoBitReadsAcrossBytes) {
    const Bytes b = BitWriter().u(32, 0xDEADBEEF).u(32, 0x12345678).u(8, 0x9A).data();
    HevcBitReader r = readerOver(b);
    EXPECT_EQ(ZQPS_readBits(&r, 32), 0xDEADBEEFu);
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 32u);
    EXPECT_EQ(ZQPS_readBits(&r, 3), 0u); // 000 of 0x12
    // 5 remaining bits of 0x12 then 27 bits of 34 56 78 9A.
    EXPECT_EQ(ZQPS_readBits(&r, 32), (0x12u & 0x1F) << 27 | (0x3456789Au >> 5));
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 67u);
    EXPECT_EQ(ZQPS_bytesConsumed(&r), 9u);
    EXPECT_EQ(ZQPS_readBits(&r, 5), 0x1Au);
}

TEST(BitReader, ExpGolombCodesOfTable9_3) {
    const Bytes b =
        BitWriter().u(1, 1).u(3, 2).u(3, 3).u(5, 4).u(5, 5).data(); // 1 010 011 00100 00101
    HevcBitReader ue = readerOver(b);
    HevcBitReader se = readerOver(b);
    const uint32_t ueExpected[] = {0, 1, 2, 3, 4};
    const int32_t seExpected[] = {0, 1, -1, 2, -2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ZQPS_readUe(&ue), ueExpected[i]);
        EXPECT_EQ(ZQPS_readSe(&se), seExpected[i]);
    }
}

TEST(BitReader, LargestCodesAndRunsOf32Zeros) {
    // 31 zero bits, a 1, 31 one bits: 2^32 - 2.
    Bytes b = BitWriter().expGolombRaw(31, 0x7FFFFFFF).data();
    HevcBitReader r = readerOver(b);
    EXPECT_EQ(ZQPS_readUe(&r), 0xFFFFFFFEu);
    r = readerOver(b);
    EXPECT_EQ(ZQPS_readSe(&r), -2147483647);
    b = BitWriter().expGolombRaw(31, 0x7FFFFFFE).data();
    r = readerOver(b);
    EXPECT_EQ(ZQPS_readSe(&r), 2147483647);

    // 32 zero bits end the code: the invalid values, after exactly 32 bits.
    b = BitWriter().u(32, 0).u(8, 0xFF).data();
    r = readerOver(b);
    EXPECT_EQ(ZQPS_readUe(&r), ZQPS_UE_INVALID);
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 32u);
    r = readerOver(b);
    EXPECT_EQ(ZQPS_readSe(&r), ZQPS_SE_INVALID);
}

TEST(BitReader, BitsBeyondTheEndReadAsZeroAndAreCounted) {
    const Bytes b = {0xFF};
    HevcBitReader r = readerOver(b);
    EXPECT_EQ(ZQPS_readBits(&r, 4), 0xFu);
    EXPECT_EQ(ZQPS_readBits(&r, 12), 0xF00u);
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 16u);
    // A zero run that runs out of payload still ends.
    EXPECT_EQ(ZQPS_readUe(&r), ZQPS_UE_INVALID);
    EXPECT_EQ(ZQPS_readSe(&r), ZQPS_SE_INVALID);
    EXPECT_EQ(ZQPS_checkRbspEnd(&r), HEVCPARSER_ERR_BITSTREAM);
    // An empty payload reads zeros from the start.
    HevcBitReader empty{};
    ZQPS_initBitReader(&empty, b.data(), 0);
    EXPECT_EQ(ZQPS_readBits(&empty, 32), 0u);
}

TEST(BitReader, EndTestAllowsTheLastBitAndNotOneMore) {
    const Bytes b = {0xAB, 0xCD};
    HevcBitReader r = readerOver(b);
    ZQPS_readBits(&r, 16);
    EXPECT_EQ(ZQPS_checkRbspEnd(&r), HEVCPARSER_OK);
    ZQPS_readBits(&r, 1);
    EXPECT_EQ(ZQPS_checkRbspEnd(&r), HEVCPARSER_ERR_BITSTREAM);
}

// byte_alignment( ): a 1 bit, then zero bits to the byte's end; the reader
// ends at the boundary whatever the bits were.
TEST(BitReader, ByteAlignment) {
    const Bytes b = {0x80, 0x80, 0x00, 0x81, 0x01};
    HevcBitReader r = readerOver(b);
    EXPECT_TRUE(ZQPS_readByteAlignment(&r)); // at a boundary: the whole next byte
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 8u);
    ZQPS_readBits(&r, 0);
    EXPECT_TRUE(ZQPS_readByteAlignment(&r));
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 16u);
    EXPECT_FALSE(ZQPS_readByteAlignment(&r)); // alignment_bit_equal_to_one 0
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 24u);
    EXPECT_FALSE(ZQPS_readByteAlignment(&r)); // a 1 among the zero bits
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 32u);
    ZQPS_readBits(&r, 7);
    EXPECT_TRUE(ZQPS_readByteAlignment(&r)); // the alignment bit ends the byte
    EXPECT_EQ(ZQPS_bitsConsumed(&r), 40u);
}

// Whole bytes behind the byte that holds the next bit, in place or taken in
// from the rest of a unit given in part.
TEST(BitReader, BytesLeftBehindTheReader) {
    struct Case {
        uint32_t consumed;
        uint64_t count;
        bool left;
    };
    const Case cases[] = {
        {0, 4, true}, {0, 5, false}, {1, 3, true},  {1, 4, false},
        {8, 3, true}, {32, 0, true}, {40, 0, true}, {40, 1, false},
    };
    const Bytes b = {0x11, 0x22, 0x33, 0x44};
    for (const Case &c : cases) {
        SCOPED_TRACE("consumed " + std::to_string(c.consumed) + " count " +
                     std::to_string(c.count));
        HevcBitReader r = readerOver(b);
        ZQPS_readBits(&r, c.consumed > 32 ? 32 : c.consumed);
        ZQPS_readBits(&r, c.consumed > 32 ? c.consumed - 32 : 0);
        EXPECT_EQ(ZQPS_hasBytesLeft(&r, c.count), c.left);

        // The same payload with its last two bytes still to be taken in.
        Bytes buffer = b;
        HevcBitReader part{};
        HevcBitReaderRest rest{};
        ZQPS_initBitReaderInPart(&part, buffer.data(), 2, &rest, b.data() + 2, b.data() + 4);
        ZQPS_readBits(&part, c.consumed > 32 ? 32 : c.consumed);
        ZQPS_readBits(&part, c.consumed > 32 ? c.consumed - 32 : 0);
        EXPECT_EQ(ZQPS_hasBytesLeft(&part, c.count), c.left);
    }
}

// The bit set helpers of the picture table and the weight table.
TEST(BitOps, CountsLowBitsAndTheLowestBit) {
    const std::pair<uint32_t, int> counts[] = {
        {0, 0}, {1, 1}, {0x80000001u, 2}, {0x12345678u, 13}, {UINT32_MAX, 32}};
    for (const auto &c : counts) {
        EXPECT_EQ(ZQPS_countBits(c.first), c.second) << c.first;
    }
    EXPECT_EQ(ZQPS_lowBits(0), 0u);
    EXPECT_EQ(ZQPS_lowBits(5), 0x1Fu);
    EXPECT_EQ(ZQPS_lowBits(31), 0x7FFFFFFFu);
    EXPECT_EQ(ZQPS_lowBits(32), UINT32_MAX);
    EXPECT_EQ(ZQPS_lowestBit(1), 0);
    EXPECT_EQ(ZQPS_lowestBit(0x00F00000u), 20);
    EXPECT_EQ(ZQPS_lowestBit(0x80000000u), 31);
}

// The end of a parameter set: after its last element only nothing, or
// rbsp_trailing_bits( ) and zero bytes, may follow.
TEST(BitReader, TrailingBitsCheck) {
    struct Case {
        const char *name;
        Bytes bytes;
        uint32_t consumed; // bits read before the test
        int32_t rc;
    };
    const Case cases[] = {
        {"nothing left: no stop bit", BitWriter().u(8, 0x5A).data(), 8, HEVCPARSER_ERR_BITSTREAM},
        {"the stop bit opens a byte", BitWriter().u(8, 0x5A).trailingBits().data(), 8,
         HEVCPARSER_OK},
        {"the stop bit inside a byte", BitWriter().u(3, 5).trailingBits().data(), 3, HEVCPARSER_OK},
        {"stop bit then zero bytes", concat({BitWriter().u(3, 5).trailingBits().data(), {0, 0}}), 3,
         HEVCPARSER_OK},
        {"a 1 bit after the stop bit", BitWriter().u(3, 5).u(1, 1).u(4, 1).data(), 3,
         HEVCPARSER_ERR_BITSTREAM},
        {"a 0 where the stop bit goes", BitWriter().u(3, 5).u(5, 0).u(8, 0x80).data(), 3,
         HEVCPARSER_ERR_BITSTREAM},
        {"a byte other than 0 behind", concat({BitWriter().u(3, 5).trailingBits().data(), {0, 1}}),
         3, HEVCPARSER_ERR_BITSTREAM},
        {"read past the end", BitWriter().u(8, 0x80).data(), 9, HEVCPARSER_ERR_BITSTREAM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HevcBitReader r = readerOver(c.bytes);
        ZQPS_readBits(&r, c.consumed);
        EXPECT_EQ(ZQPS_checkRbspTrailingBits(&r), c.rc);
    }
}

} // namespace
} // namespace zqtest
