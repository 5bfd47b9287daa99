// SPDX-License-Identifier: MIT
// The intake's fast paths (vector and word-at-a-time start code search, the
// fused scan and copy, emulation prevention removal in runs, the bit reader's
// word fetches) against straightforward byte and bit loops on the same
// generated inputs.
#include <gtest/gtest.h>

#include <random>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "parser_fixture.h"

namespace zqtest {
namespace {

// ---------------------------------------------------------------------------
// Reference implementations: one byte or one bit at a time.

// First i with b[i], b[i+1], b[i+2] = 00 00 third, or size.
size_t refFindPattern(const Bytes &b, size_t from, size_t to, uint8_t third) {
    for (size_t i = from; i + 2 < to; ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == third) {
            return i;
        }
    }
    return to;
}

// The unit end of the splitting pass: the zero run in front of the first
// 0x01 that ends a start code, counted from `from`.
size_t refUnitEnd(const Bytes &b, size_t from, size_t to) {
    size_t zeros = 0;
    for (size_t i = from; i < to; ++i) {
        if (b[i] == 0x01 && zeros >= 2) {
            return i - zeros;
        }
        zeros = b[i] == 0 ? zeros + 1 : 0;
    }
    return to;
}

// In-place removal with the zero counter, as the byte loop does it.
size_t refRemoveEp(uint8_t *p, size_t size) {
    size_t zeros = 0;
    size_t out = 0;
    for (size_t in = 0; in < size; ++in) {
        const uint8_t byte = p[in];
        if (byte == 0x03 && zeros == 2) {
            zeros = 0;
            continue;
        }
        p[out++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
}

// A reader that counts consumed bits; bits at or beyond the end read 0.
struct RefReader {
    const uint8_t *data;
    size_t size;
    uint64_t bit = 0;

    uint32_t readBit() {
        const uint64_t byte = bit / 8;
        const uint32_t value = byte < size ? (data[byte] >> (7 - bit % 8)) & 1u : 0u;
        ++bit;
        return value;
    }
    uint32_t readBits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            v = v << 1 | readBit();
        }
        return v;
    }
    // Leading zero bits up to and including the 1; 32 at most.
    uint32_t leadingZeros() {
        uint32_t k = 0;
        while (readBit() == 0) {
            if (++k == 32) {
                break;
            }
        }
        return k;
    }
    uint32_t readUe() {
        const uint32_t k = leadingZeros();
        return k == 32 ? ZQPS_UE_INVALID : (1u << k) - 1u + readBits(k);
    }
    int32_t readSe() {
        const uint32_t k = leadingZeros();
        if (k == 32) {
            return ZQPS_SE_INVALID;
        }
        const uint32_t v = (1u << k) + readBits(k);
        const auto half = static_cast<int32_t>(v / 2);
        return (v & 1u) ? -half : half;
    }
};

// The reader's position is the bits consumed whichever way they were read,
// and its next bits are those of the payload (zeros beyond it).
void expectSameState(const HevcBitReader &r, const RefReader &ref) {
    EXPECT_EQ(ZQPS_bitsConsumed(&r), ref.bit);
    HevcBitReader next = r;
    RefReader refNext = ref;
    EXPECT_EQ(ZQPS_readBits(&next, 32), refNext.readBits(32));
}

// ---------------------------------------------------------------------------
// Generated inputs.

// Bytes drawn mostly from 00, 01 and 03, so that zero runs, start codes and
// emulation prevention patterns are everywhere.
Bytes denseBytes(std::mt19937 &rng, size_t size) {
    static const uint8_t kAlphabet[] = {0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x03, 0x02, 0x80, 0xFF};
    Bytes b(size);
    for (uint8_t &x : b) {
        x = kAlphabet[rng() % sizeof kAlphabet];
    }
    return b;
}

// Bytes without a zero byte: nothing to find in them.
Bytes plainBytes(std::mt19937 &rng, size_t size) {
    Bytes b(size);
    for (uint8_t &x : b) {
        x = static_cast<uint8_t>(1 + rng() % 255);
    }
    return b;
}

// Positions around the multiples of 8 to 128, where word and vector steps meet.
std::vector<size_t> boundaryPositions(size_t limit) {
    std::vector<size_t> positions;
    for (size_t base = 0; base <= limit; base += 8) {
        for (size_t d : {base - 3, base - 2, base - 1, base, base + 1}) {
            if (d < limit) {
                positions.push_back(d);
            }
        }
    }
    return positions;
}

using FindFn = const uint8_t *(*)(const uint8_t *, const uint8_t *, uint8_t);
using CopyFn = const uint8_t *(*)(uint8_t *, const uint8_t *, const uint8_t *);

// The dispatched copy, holding it to its claim that no two zero bytes in a
// row begin in the unit's clean prefix (where the NAL unit decoder skips
// emulation prevention removal).
const uint8_t *copyDispatched(uint8_t *dst, const uint8_t *from, const uint8_t *end) {
    uint32_t cleanPrefix = 0;
    const uint8_t *unitEnd = ZQPS_copyUnit(dst, from, end, &cleanPrefix);
    EXPECT_LE(cleanPrefix, static_cast<uint32_t>(unitEnd - from));
    for (const uint8_t *p = from; p + 1 < unitEnd && p < from + cleanPrefix; ++p) {
        EXPECT_FALSE(p[0] == 0 && p[1] == 0) << "zero pair at " << (p - from);
    }
    return unitEnd;
}

struct Variant {
    const char *name;
    FindFn find;
    CopyFn copy;
};
const Variant kVariants[] = {
    {"dispatched (AVX2 where the CPU has it)", ZQPS_findZeroZeroByte, copyDispatched},
    {"portable", ZQPS_findZeroZeroBytePortable, ZQPS_copyUnitPortable},
};

// Checks search, unit end and copy over [from, size) of b (held in a block
// of exactly that size, so that a sanitizer sees any read beyond it).
void checkScans(const Bytes &b, size_t from) {
    const uint8_t *base = b.data();
    const uint8_t *end = base + b.size();
    const size_t expectedEnd = refUnitEnd(b, from, b.size());
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.name);
        for (uint8_t third : {uint8_t{0x01}, uint8_t{0x03}}) {
            EXPECT_EQ(v.find(base + from, end, third) - base,
                      static_cast<ptrdiff_t>(refFindPattern(b, from, b.size(), third)));
        }
        // Exactly the unit's bytes are written, nothing behind them.
        Bytes dst(b.size() - from + 1, 0xEE);
        const uint8_t *unitEnd = v.copy(dst.data(), base + from, end);
        ASSERT_EQ(unitEnd - base, static_cast<ptrdiff_t>(expectedEnd));
        const size_t length = expectedEnd - from;
        EXPECT_TRUE(std::equal(dst.begin(), dst.begin() + static_cast<ptrdiff_t>(length),
                               b.begin() + static_cast<ptrdiff_t>(from)));
        EXPECT_TRUE(std::all_of(dst.begin() + static_cast<ptrdiff_t>(length), dst.end(),
                                [](uint8_t x) { return x == 0xEE; }));
    }
    EXPECT_EQ(ZQPS_findUnitEnd(base + from, end) - base, static_cast<ptrdiff_t>(expectedEnd));
    // The search without a copy, and its clean prefix: no two zero bytes in
    // a row begin in front of it.
    uint32_t clean = 0;
    EXPECT_EQ(ZQPS_findUnitEndClean(base + from, end, &clean) - base,
              static_cast<ptrdiff_t>(expectedEnd));
    for (size_t i = from; i + 1 < from + clean; ++i) {
        ASSERT_FALSE(b[i] == 0 && b[i + 1] == 0) << "clean prefix " << clean << " from " << from;
    }
}

TEST(FastPath, ScansMatchTheByteLoopOnDenseRandomData) {
    std::mt19937 rng(7);
    for (size_t size = 0; size < 400; size += 1 + size / 16) {
        for (int round = 0; round < 8; ++round) {
            const Bytes b = denseBytes(rng, size);
            for (size_t from = 0; from < size && from < 70; from += 1 + from / 4) {
                checkScans(b, from);
            }
        }
    }
}

TEST(FastPath, StartCodesAndPatternsStraddlingWordAndVectorBoundaries) {
    std::mt19937 rng(11);
    const Bytes plain = plainBytes(rng, 600);
    const Bytes inserts[] = {
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01},
        {0x00, 0x00, 0x03},
        {0x00, 0x00, 0x00, 0x03},
        {0x00, 0x00, 0x02},
        {0x00, 0x00},
        {0x00},
    };
    for (const Bytes &insert : inserts) {
        // Past the first two rounds of 256 bytes of the unit end search.
        for (size_t pos : boundaryPositions(560)) {
            Bytes b = plain;
            std::copy(insert.begin(), insert.end(), b.begin() + static_cast<ptrdiff_t>(pos));
            checkScans(b, 0);
            checkScans(b, pos % 7);
            // The same bytes as the very end of the range.
            checkScans(Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(pos + insert.size())),
                       0);
        }
    }
}

// The unit end search steps over stretches of 1024 and of 256 bytes that hold
// no zero pair: a pair or start code anywhere in or across them, from the
// packet's start or one byte on.
TEST(FastPath, PairsInAndAcrossTheLongStretchesOfTheUnitEndSearch) {
    std::mt19937 rng(17);
    const Bytes plain = plainBytes(rng, 2400);
    const Bytes inserts[] = {
        {0x00, 0x00, 0x01},
        {0x00, 0x00, 0x00, 0x01},
        {0x00, 0x00, 0x03},
        {0x00, 0x00},
    };
    for (const Bytes &insert : inserts) {
        for (size_t base = 0; base <= 2336; base += 32) {
            for (size_t pos = base >= 3 ? base - 3 : 0; pos <= base + 1; ++pos) {
                Bytes b = plain;
                std::copy(insert.begin(), insert.end(), b.begin() + static_cast<ptrdiff_t>(pos));
                checkScans(b, 0);
                checkScans(b, 1);
            }
        }
    }
}

TEST(FastPath, LongZeroRunsEndingInEveryWay) {
    std::mt19937 rng(13);
    // Runs longer than a word, a vector, a round of 128 and a copy piece.
    for (size_t run : {2u, 7u, 31u, 64u, 127u, 128u, 129u, 300u, 4095u, 4096u, 4100u, 9000u}) {
        for (uint8_t after : {uint8_t{0x01}, uint8_t{0x02}, uint8_t{0x03}, uint8_t{0x80}}) {
            for (size_t lead : {0u, 1u, 5u, 63u, 64u, 130u}) {
                Bytes b = plainBytes(rng, lead);
                b.insert(b.end(), run, 0x00);
                b.push_back(after);
                const Bytes tail = plainBytes(rng, 40);
                b.insert(b.end(), tail.begin(), tail.end());
                checkScans(b, 0);
                // The run reaching the end of the range.
                checkScans(Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(lead + run)), 0);
            }
        }
    }
}

void checkRemoval(const Bytes &in) {
    Bytes expected = in;
    const size_t expectedLength = refRemoveEp(expected.data(), expected.size());
    Bytes actual = in;
    const int32_t length =
        ZQPS_removeEmulationPrevention(actual.data(), static_cast<int32_t>(actual.size()));
    ASSERT_EQ(length, static_cast<int32_t>(expectedLength));
    // The whole buffer, also the old bytes behind the new payload.
    EXPECT_EQ(actual, expected);
}

TEST(FastPath, EmulationPreventionMatchesTheByteLoop) {
    std::mt19937 rng(17);
    const Bytes plain = plainBytes(rng, 400);
    // 00 00 03 (dropped), 00 00 00 03 (kept), and a pattern behind a dropped
    // byte, at every alignment and as the unit's last bytes.
    const Bytes inserts[] = {
        {0x00, 0x00, 0x03},
        {0x00, 0x00, 0x00, 0x03},
        {0x00, 0x00, 0x03, 0x00, 0x00, 0x03},
        {0x00, 0x00, 0x03, 0x03},
        {0x00, 0x00, 0x03, 0x00, 0x03},
    };
    for (const Bytes &insert : inserts) {
        for (size_t pos = 0; pos < 200; ++pos) {
            Bytes b = plain;
            std::copy(insert.begin(), insert.end(), b.begin() + static_cast<ptrdiff_t>(pos));
            checkRemoval(b);
            checkRemoval(Bytes(b.begin(), b.begin() + static_cast<ptrdiff_t>(pos + insert.size())));
        }
    }
    for (size_t run : {1u, 2u, 3u, 64u, 200u}) {
        Bytes b(run, 0x00);
        b.push_back(0x03);
        b.insert(b.end(), {0x00, 0x00, 0x03});
        checkRemoval(b);
    }
    for (size_t size = 0; size < 600; size += 1 + size / 8) {
        for (int round = 0; round < 6; ++round) {
            checkRemoval(denseBytes(rng, size));
        }
    }
}

TEST(FastPath, ManyEmulationPreventionBytesInALongUnit) {
    // Every third byte dropped over several vector rounds.
    Bytes b;
    for (int i = 0; i < 500; ++i) {
        b.insert(b.end(), {0x00, 0x00, 0x03, static_cast<uint8_t>(i % 3)});
    }
    checkRemoval(b);
    std::mt19937 rng(19);
    checkRemoval(addEmulationPrevention(denseBytes(rng, 5000)));
}

// ---------------------------------------------------------------------------
// Packets: the splitting, the copy and the removal together, through the
// entry point. Units of unspecified type (48 to 63) are skipped, an access
// unit delimiter with TemporalId 1 is refused, which stops the call on it
// and shows its bytes.

using FastPathPacketTest = ParserTest;

TEST_F(FastPathPacketTest, EveryUnitOfARandomPacketIsCutAndUnescapedLikeTheByteLoop) {
    std::mt19937 rng(23);
    for (int round = 0; round < 60; ++round) {
        // A few skipped units and a refused last one, behind zero runs of 2
        // to 70 bytes, with bytes in front of the first start code.
        std::vector<Bytes> units;
        const int count = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < count; ++i) {
            const auto type = static_cast<uint32_t>(48 + rng() % 16);
            units.push_back(nalUnit(type, denseBytes(rng, rng() % 700)));
        }
        const Bytes last =
            concat({nalHeader(35, 2), addEmulationPrevention(denseBytes(rng, rng() % 900))});
        units.push_back(last);
        Bytes pkt = plainBytes(rng, rng() % 5);
        for (const Bytes &unit : units) {
            pkt.insert(pkt.end(), 2 + rng() % 69, 0x00);
            pkt.push_back(0x01);
            pkt.insert(pkt.end(), unit.begin(), unit.end());
        }
        // A buffer filled with a marker shows what the unit left behind it.
        std::fill(ctx->nal.data, ctx->nal.data + 4096, 0xEE);
        const FeedResult r = feed(pkt);
        ASSERT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
        EXPECT_EQ(r.dataAfter, pkt.data() + pkt.size());

        // Each unit copied over the one before and unescaped in place.
        Bytes expected(4096, 0xEE);
        size_t payload = 0;
        for (const Bytes &unit : units) {
            std::copy(unit.begin(), unit.end(), expected.begin());
            payload = refRemoveEp(expected.data() + 2, unit.size() - 2);
        }
        EXPECT_EQ(ctx->nalLength, static_cast<int32_t>(payload));
        EXPECT_EQ(Bytes(ctx->nal.data, ctx->nal.data + 4096), expected);
    }
}

// A long unit without two zero bytes in a row skips the emulation prevention
// pass; one with a single 00 00 03 deep inside does not, whatever came before.
TEST_F(FastPathPacketTest, UnitsWithAndWithoutZeroPairsAreUnescapedAlike) {
    std::mt19937 rng(29);
    const Bytes plain = plainBytes(rng, 1000);
    Bytes escaped = plain;
    escaped.insert(escaped.begin() + 700, {0x00, 0x00, 0x03, 0x01});
    const Bytes *units[] = {&plain, &escaped};
    for (const Bytes *first : units) {
        for (const Bytes *second : units) {
            const Bytes pkt =
                packet({concat({nalHeader(48), *first}), concat({nalHeader(35, 2), *second})});
            const FeedResult r = feed(pkt);
            ASSERT_EQ(r.rc, HEVCPARSER_ERR_SLICE_VALUE);
            Bytes expected = *second;
            const size_t n = refRemoveEp(expected.data(), expected.size());
            expected.resize(n);
            EXPECT_EQ(ctx->nalLength, static_cast<int32_t>(n));
            EXPECT_EQ(Bytes(ctx->nal.data + 2, ctx->nal.data + 2 + n), expected);
        }
    }
}

// ---------------------------------------------------------------------------
// The bit reader.

HevcBitReader readerOver(const uint8_t *data, size_t size) {
    HevcBitReader r{};
    ZQPS_initBitReader(&r, data, static_cast<int32_t>(size));
    return r;
}

// Brings both readers to the same bit offset with reads of up to 32 bits.
void skipTo(HevcBitReader *r, RefReader *ref, uint64_t offset) {
    while (ref->bit < offset) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(32, offset - ref->bit));
        ASSERT_EQ(ZQPS_readBits(r, n), ref->readBits(n));
    }
}

TEST(FastPath, ReadsOfEveryWidthAtEveryOffsetNearTheEnd) {
    std::mt19937 rng(29);
    for (size_t size = 0; size <= 9; ++size) {
        // The payload sits between guard bytes that must never be read.
        Bytes block(size + 16, 0xFF);
        for (size_t i = 0; i < size; ++i) {
            block[8 + i] = static_cast<uint8_t>(rng());
        }
        const uint8_t *payload = block.data() + 8;
        for (uint64_t offset = 0; offset <= 8 * size + 12; ++offset) {
            HevcBitReader base = readerOver(payload, size);
            RefReader refBase{payload, size};
            skipTo(&base, &refBase, offset);
            for (uint32_t n = 0; n <= 32; ++n) {
                SCOPED_TRACE(testing::Message()
                             << "size " << size << " offset " << offset << " n " << n);
                HevcBitReader r = base;
                RefReader ref = refBase;
                EXPECT_EQ(ZQPS_readBits(&r, n), ref.readBits(n));
                expectSameState(r, ref);
                EXPECT_EQ(ZQPS_checkRbspEnd(&r),
                          ref.bit > 8 * size ? HEVCPARSER_ERR_BITSTREAM : HEVCPARSER_OK);
            }
        }
    }
}

TEST(FastPath, ExpGolombCodesAtEveryOffsetMatchTheBitLoop) {
    std::mt19937 rng(31);
    // Codes with 0 to 34 leading zero bits, some cut off by the payload end,
    // and sparse random bits (long zero runs) around them.
    for (uint32_t zeros = 0; zeros <= 34; ++zeros) {
        for (int round = 0; round < 3; ++round) {
            BitWriter w;
            w.u(static_cast<uint32_t>(rng() % 13), rng());
            w.expGolombRaw(zeros, rng() & ((uint64_t{1} << std::min<uint32_t>(zeros, 40)) - 1));
            for (int i = 0; i < 6; ++i) {
                w.u(8, (rng() % 4 == 0) ? (1u << (rng() % 8)) : 0u);
            }
            const Bytes data = w.data();
            for (size_t size : {data.size(), data.size() / 2, size_t{3}}) {
                const size_t used = std::min(size, data.size());
                Bytes block(used + 16, 0xFF);
                std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(used),
                          block.begin() + 8);
                const uint8_t *payload = block.data() + 8;
                for (uint64_t offset = 0; offset <= 8 * used + 9; ++offset) {
                    SCOPED_TRACE(testing::Message()
                                 << "zeros " << zeros << " size " << used << " offset " << offset);
                    HevcBitReader r = readerOver(payload, used);
                    RefReader ref{payload, used};
                    skipTo(&r, &ref, offset);
                    HevcBitReader s = r;
                    RefReader refSe = ref;
                    HevcBitReader t = r;
                    RefReader refThenFlag = ref;
                    EXPECT_EQ(ZQPS_readUe(&r), ref.readUe());
                    expectSameState(r, ref);
                    EXPECT_EQ(ZQPS_readSe(&s), refSe.readSe());
                    expectSameState(s, refSe);
                    // ue(v) and the flag behind it, as delta_poc_s0_minus1 and
                    // used_by_curr_pic_s0_flag.
                    uint8_t flag = 0xFF;
                    EXPECT_EQ(ZQPS_readUeThenFlag(&t, &flag), refThenFlag.readUe());
                    EXPECT_EQ(flag, refThenFlag.readBit());
                    expectSameState(t, refThenFlag);
                }
            }
        }
    }
}

} // namespace
} // namespace zqtest
