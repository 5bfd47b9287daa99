// SPDX-License-Identifier: MIT
// Most-significant-bit-first reader over the RBSP of one NAL unit, with the
// descriptors of H.265 clause 7.2 (u(n), ue(v), se(v)).
#ifndef ZQPS_BIT_READER_H
#define ZQPS_BIT_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bitstream/nal_buffer.h"
#include "common/diagnostics.h"
#include "common/inlining.h"

// The reader keeps the next bits of the payload in a 64-bit cache, taken in
// eight bytes at a time, so that almost every element is read inline: the
// cache is filled from one unaligned load while the eight bytes from bytePos
// lie inside the payload, and only the last bytes of a payload (and the rest
// of a unit taken in only in part) go out of line.
//
// What a reader of a unit inside a parser context has besides its position,
// none of it on the path of a read: the rest of a unit taken in only in part,
// and where the parsers' checks record why they failed. Kept apart so that
// the reader stays small enough to live in registers.
struct HevcBitReaderRest {
    // A unit taken in only in part (a slice segment, whose header is all
    // that is read): the rest of its payload, still escaped, is [pending,
    // pendingEnd). As far as reads and tests of the end reach into it, it is
    // taken in piece by piece, each unescaped behind rbspEnd and ending
    // behind a byte that is not 0x00 (ZQPS_takeInRbsp). Null when the whole
    // payload is in place.
    const uint8_t *pending;
    const uint8_t *pendingEnd;
    HevcDiagnostics *diagnostics;
    // The block that holds the bytes in place: a piece that would reach past
    // its room makes it longer first (ZQPS_makeNalRoom), the bytes in place
    // moved with it; when the heap refuses, the block is marked refused and
    // the piece and the rest behind it are dropped. Null: the bytes in place
    // have room behind them for the whole rest.
    HevcNalBuffer *buffer;
};

// The bits consumed since set-up, C, are 8 * bytePos - cacheBits whichever
// way they were read. Below its cacheBits valid bits the cache holds zeros or
// the payload's own next bits, never anything else.
struct HevcBitReader {
    const uint8_t *rbspStart; // first payload byte, behind the NAL unit header
    const uint8_t *rbspEnd;   // one past the last payload byte in place
    uint64_t cache;           // the next bits, the first in bit 63
    uint32_t cacheBits;       // valid bits in cache, 0 to 64
    uint32_t bytePos;         // the next byte to take into the cache, counted from rbspStart
    // Null for a reader that ZQPS_initBitReader set up: the whole payload in
    // place, and no diagnostics (a parser called on its own).
    HevcBitReaderRest *rest;
};

// Where a parser's checks record their failures (null outside a context).
inline HevcDiagnostics *ZQPS_diagnosticsOf(const HevcBitReader *reader) {
    return reader->rest != nullptr ? reader->rest->diagnostics : nullptr;
}

// Points the reader at size payload bytes, all in place; size is never
// negative.
void ZQPS_initBitReader(HevcBitReader *reader, const uint8_t *rbsp, int32_t size);

// Points the reader at the first size payload bytes, in place at rbsp, of a
// payload whose rest is [pending, pendingEnd), still escaped (none when
// pendingEnd is not behind pending), with rest as its record of the rest and
// of the diagnostics (which the call leaves alone). The rest is appended
// behind the bytes in place, unescaped, as far as a read or a test of the
// end needs it; rbsp + size must have room for pendingEnd - pending more
// bytes, or rest must name the block that holds them
// (HevcBitReaderRest::buffer). The bytes in place must end behind a byte that
// is not 0x00, so that no emulation prevention pattern reaches over the seam.
void ZQPS_initBitReaderInPart(HevcBitReader *reader, uint8_t *rbsp, int32_t size,
                              HevcBitReaderRest *rest, const uint8_t *pending,
                              const uint8_t *pendingEnd);

// Takes in the rest of a payload taken in only in part until at least bytes
// payload bytes are in place, or the whole payload when it is shorter; no
// more than ZQPS_SLICE_REST_CHUNK_BYTES (and the bytes to the next one that
// is not 0x00) escaped bytes beyond what that needs. Returns the bytes in
// place: fewer than bytes only when the payload is all in place.
uint64_t ZQPS_takeInRbsp(HevcBitReader *reader, uint64_t bytes);

// Takes in the rest of a payload taken in only in part; nothing when it is
// all in place. Returns the payload's size.
uint64_t ZQPS_completeRbsp(HevcBitReader *reader);

// Moves the reader on to position, counted as ZQPS_bitsConsumed counts (not
// behind where it is): as if the bits between were read, without reading
// them. The payload is taken in only as far as the next read needs.
void ZQPS_skipToBit(HevcBitReader *reader, uint64_t position);

// The parts of the reads below that go out of line (never inlined, and
// called on a copy of the reader; see ZQPS_fillCache): filling the cache
// near the end of the payload, and Exp-Golomb codes of 16 or more leading
// zero bits. ZQPS_fetchExpGolomb: codeNum + 1 of the code at the reader, or 0
// after 32 leading zero bits.
void ZQPS_refillCache(HevcBitReader *reader);
uint32_t ZQPS_fetchExpGolomb(HevcBitReader *reader);

// Results of an Exp-Golomb code with 32 or more leading zero bits. No H.265
// code number is that large (codeNum <= 2^32 - 2), and no se(v) code yields
// INT32_MIN, so every range check refuses these values.
constexpr uint32_t ZQPS_UE_INVALID = 0xFFFFFFFFu;
constexpr int32_t ZQPS_SE_INVALID = INT32_MIN;

// Eight bytes, the first most significant.
inline uint64_t ZQPS_loadBigEndian64(const uint8_t *p) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return __builtin_bswap64(word);
#else
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
        word = word << 8 | p[i];
    }
    return word;
#endif
}

// Brings the cache to at least 57 valid bits (or leaves it at more). Bits at
// or beyond the end of the payload read as 0.
ZQPS_ALWAYS_INLINE void ZQPS_fillCache(HevcBitReader *reader) {
    const size_t pos = reader->bytePos;
    const auto inPlace = static_cast<size_t>(reader->rbspEnd - reader->rbspStart);
    if (pos + 8u > inPlace) {
        // The out-of-line parts of a read work on a copy: a parser's reader
        // is often a local whose fields live in registers, and handing out
        // its own address would keep it in memory wherever it is used.
        HevcBitReader copy = *reader;
        ZQPS_refillCache(&copy);
        *reader = copy;
        return;
    }
    // The bytes land right below the valid bits; those that do not fit whole
    // are counted in by a later fill, which loads them again.
    const uint32_t valid = reader->cacheBits; // at most 56 here: a read wants more
    reader->cache |= ZQPS_loadBigEndian64(reader->rbspStart + pos) >> valid;
    const uint32_t bytes = (64u - valid) >> 3;
    reader->bytePos += bytes;
    reader->cacheBits = valid + 8u * bytes;
}

// u(n), n = 0 to 32. Bits at or beyond the end of the payload read as 0 and
// are counted as consumed.
ZQPS_ALWAYS_INLINE uint32_t ZQPS_readBits(HevcBitReader *reader, uint32_t n) {
    if (reader->cacheBits < n) {
        ZQPS_fillCache(reader);
    }
    const uint64_t cache = reader->cache;
    reader->cache = cache << n;
    reader->cacheBits -= n;
    // Two shifts, so that n = 0 reads nothing and gives 0.
    return static_cast<uint32_t>((cache >> 1) >> (63u - n));
}

// u(1) as a flag field.
ZQPS_ALWAYS_INLINE uint8_t ZQPS_readFlag(HevcBitReader *reader) {
    if (reader->cacheBits == 0) {
        ZQPS_fillCache(reader);
    }
    const uint64_t cache = reader->cache;
    reader->cache = cache << 1;
    reader->cacheBits -= 1;
    return static_cast<uint8_t>(cache >> 63);
}

// The index of the highest 1 bit of value (value != 0): 63 for bit 63.
inline uint32_t ZQPS_highestBit64(uint64_t value) {
#if defined(__GNUC__)
    return 63u ^ static_cast<uint32_t>(__builtin_clzll(value));
#else
    uint32_t top = 63;
    while ((value & (uint64_t{1} << top)) == 0) {
        --top;
    }
    return top;
#endif
}

inline uint32_t ZQPS_leadingZeros64(uint64_t value) { // value != 0
#if defined(__GNUC__)
    return static_cast<uint32_t>(__builtin_clzll(value));
#else
    uint32_t k = 0;
    while ((value & (uint64_t{1} << (63 - k))) == 0) {
        ++k;
    }
    return k;
#endif
}

// codeNum + 1 of the Exp-Golomb code at the reader (0 after 32 leading zero
// bits). A code with k leading zero bits is 2k + 1 bits long and, read as a
// number, is codeNum + 1; codes with up to 15 zeros (codeNum below 65535)
// are read inline. With 32 valid bits in the cache such a code lies in them
// whole, so one test of the valid bits and one of the cache decide.
ZQPS_ALWAYS_INLINE uint32_t ZQPS_readExpGolombPlusOne(HevcBitReader *reader) {
    if (reader->cacheBits < 32) {
        ZQPS_fillCache(reader); // at least 57 valid bits after
    }
    const uint64_t cache = reader->cache;
    if (cache < (uint64_t{1} << 48)) {
        HevcBitReader copy = *reader;
        const uint32_t value = ZQPS_fetchExpGolomb(&copy); // 16 or more zeros
        *reader = copy;
        return value;
    }
    const uint32_t k = ZQPS_leadingZeros64(cache);
    const uint32_t length = 2u * k + 1u;
    reader->cache = cache << length;
    reader->cacheBits -= length;
    return static_cast<uint32_t>(cache >> (63u - 2u * k));
}

// ue(v). Stops after 32 leading zero bits and yields ZQPS_UE_INVALID then.
ZQPS_ALWAYS_INLINE uint32_t ZQPS_readUe(HevcBitReader *reader) {
    static_assert(ZQPS_UE_INVALID == 0u - 1u, "0 - 1 wraps to the invalid code");
    return ZQPS_readExpGolombPlusOne(reader) - 1u;
}

// ue(v) followed by u(1), as delta_poc_s0_minus1 and used_by_curr_pic_s0_flag
// are: a code of up to 15 zeros and the flag behind it (at most 32 bits) are
// taken from the cache together.
ZQPS_ALWAYS_INLINE uint32_t ZQPS_readUeThenFlag(HevcBitReader *reader, uint8_t *flag) {
    if (reader->cacheBits < 32) {
        ZQPS_fillCache(reader);
    }
    const uint64_t cache = reader->cache;
    if (cache < (uint64_t{1} << 48)) {
        const uint32_t value = ZQPS_readUe(reader);
        *flag = ZQPS_readFlag(reader);
        return value;
    }
    // The code's leading 1 at bit top (48 to 63): code and flag, 2 * (64 -
    // top) bits, end 2 * top - 64 bits above bit 0.
    const uint32_t top = ZQPS_highestBit64(cache);
    const uint32_t below = 2u * top - 64u;
    const uint32_t length = 64u - below;
    reader->cache = cache << length;
    reader->cacheBits -= length;
    const auto both = static_cast<uint32_t>(cache >> below);
    *flag = static_cast<uint8_t>(both & 1u);
    return (both >> 1) - 1u;
}

// se(v). Stops after 32 leading zero bits and yields ZQPS_SE_INVALID then.
ZQPS_ALWAYS_INLINE int32_t ZQPS_readSe(HevcBitReader *reader) {
    const uint32_t v = ZQPS_readExpGolombPlusOne(reader);
    if (v == 0) {
        return ZQPS_SE_INVALID;
    }
    // codeNum + 1; odd values map to negative numbers (H.265 Table 9-3).
    const auto half = static_cast<int32_t>(v / 2u);
    return (v & 1u) ? -half : half;
}

// Bits consumed since set-up.
inline uint64_t ZQPS_bitsConsumed(const HevcBitReader *reader) {
    return 8u * static_cast<uint64_t>(reader->bytePos) - reader->cacheBits;
}

// Bytes that the bits consumed touch: the index of the byte that holds the
// next bit, or one past it when the last byte was consumed whole.
inline uint64_t ZQPS_bytesConsumed(const HevcBitReader *reader) {
    return (ZQPS_bitsConsumed(reader) + 7u) / 8u;
}

// Whether count whole bytes of the payload lie behind the bytes that the
// bits consumed touch (ZQPS_bytesConsumed); always for a count of 0.
bool ZQPS_hasBytesLeft(HevcBitReader *reader, uint64_t count);

// 0, or ZQPS_ERR_BITSTREAM when the bits consumed reach beyond the end of
// the payload.
int32_t ZQPS_checkRbspEnd(HevcBitReader *reader);

// The end of an RBSP whose every element has been read: 0 when what is left
// is rbsp_trailing_bits( ) (one 1 bit, 0 bits to the byte's end) followed by
// zero bytes only; else (nothing left, other bits, an overread)
// ZQPS_ERR_BITSTREAM.
int32_t ZQPS_checkRbspTrailingBits(HevcBitReader *reader);

// byte_alignment() read (7.3.2.12): alignment_bit_equal_to_one, and the
// alignment_bit_equal_to_zero behind it up to the byte's end as one number.
// The reader ends at the byte boundary.
struct HevcByteAlignment {
    uint8_t one;
    uint32_t zeros;
};

ZQPS_ALWAYS_INLINE HevcByteAlignment ZQPS_readByteAlignmentBits(HevcBitReader *reader) {
    const uint8_t one = ZQPS_readFlag(reader); // alignment_bit_equal_to_one f(1)
    const auto inByte = static_cast<uint32_t>(ZQPS_bitsConsumed(reader) % 8u);
    // alignment_bit_equal_to_zero f(1), to the byte's end
    const uint32_t zeros = ZQPS_readBits(reader, (8u - inByte) % 8u);
    return HevcByteAlignment{one, zeros};
}

// byte_alignment() read and checked: true when alignment_bit_equal_to_one
// is 1 and every alignment_bit_equal_to_zero is 0.
ZQPS_ALWAYS_INLINE bool ZQPS_readByteAlignment(HevcBitReader *reader) {
    const HevcByteAlignment bits = ZQPS_readByteAlignmentBits(reader);
    return bits.one == 1 && bits.zeros == 0;
}

#endif
