// Most-significant-bit-first reader over the RBSP of one NAL unit, with the
// descriptors of H.265 clause 7.2 (u(n), ue(v), se(v)).
#ifndef ZQPS_BIT_READER_H
#define ZQPS_BIT_READER_H

#include <cstdint>

struct HevcBitReader {
    const uint8_t *rbspStart; // first payload byte, behind the NAL unit header
    const uint8_t *rbspEnd;   // one past the last payload byte
    uint32_t bytePos;         // index of the next byte to fetch, counted from rbspStart
    uint32_t bitsLeft;        // unconsumed low-order bits of curByte, 0 to 7
    uint8_t curByte;          // the byte fetched last
};

// Points the reader at size payload bytes; size is never negative.
void ZQPS_initBitReader(HevcBitReader *reader, const uint8_t *rbsp, int32_t size);

// The parts of the reads below that fetch bytes, out of line.
// ZQPS_fetchBits: u(n) for n > bitsLeft. ZQPS_fetchExpGolomb: codeNum + 1 of
// the Exp-Golomb code at the reader, or 0 after 32 leading zero bits.
uint32_t ZQPS_fetchBits(HevcBitReader *reader, uint32_t n);
uint32_t ZQPS_fetchExpGolomb(HevcBitReader *reader);

// Results of an Exp-Golomb code with 32 or more leading zero bits. No H.265
// code number is that large (codeNum <= 2^32 - 2), and no se(v) code yields
// INT32_MIN, so every range check refuses these values.
constexpr uint32_t ZQPS_UE_INVALID = 0xFFFFFFFFu;
constexpr int32_t ZQPS_SE_INVALID = INT32_MIN;

// u(n), n = 0 to 32. Bits at or beyond rbspEnd read as 0; bytePos keeps
// counting. Reads within curByte (most flags) are inline.
inline uint32_t ZQPS_readBits(HevcBitReader *reader, uint32_t n) {
    const uint32_t left = reader->bitsLeft;
    if (n > left) {
        return ZQPS_fetchBits(reader, n);
    }
    reader->bitsLeft = left - n; // n <= 7 here; n = 0 reads nothing and gives 0
    return (static_cast<uint32_t>(reader->curByte) >> (left - n)) & ((1u << n) - 1u);
}

// codeNum + 1 of the Exp-Golomb code at the reader (0 after 32 leading zero
// bits). A code of up to 7 bits that lies in the unread bits of curByte (the
// codes of 0 to 6) is read inline: with k leading zero bits it is 2k + 1
// bits long and, read as a number, is codeNum + 1.
inline uint32_t ZQPS_readExpGolombPlusOne(HevcBitReader *reader) {
    const uint32_t left = reader->bitsLeft;
    // The unread bits at the top of a byte, zeros below them.
    const uint32_t bits = (static_cast<uint32_t>(reader->curByte) << (8u - left)) & 0xFFu;
    if (bits != 0) {
#if defined(__GNUC__)
        const auto k = static_cast<uint32_t>(__builtin_clz(bits)) - 24u;
#else
        uint32_t k = 0;
        while ((bits & (0x80u >> k)) == 0) {
            ++k;
        }
#endif
        const uint32_t length = 2u * k + 1u;
        if (length <= left) {
            reader->bitsLeft = left - length;
            return bits >> (8u - length);
        }
    }
    return ZQPS_fetchExpGolomb(reader);
}

// ue(v). Stops after 32 leading zero bits and yields ZQPS_UE_INVALID then.
inline uint32_t ZQPS_readUe(HevcBitReader *reader) {
    const uint32_t v = ZQPS_readExpGolombPlusOne(reader);
    return v == 0 ? ZQPS_UE_INVALID : v - 1u;
}

// se(v). Stops after 32 leading zero bits and yields ZQPS_SE_INVALID then.
inline int32_t ZQPS_readSe(HevcBitReader *reader) {
    const uint32_t v = ZQPS_readExpGolombPlusOne(reader);
    if (v == 0) {
        return ZQPS_SE_INVALID;
    }
    // codeNum + 1; odd values map to negative numbers (H.265 Table 9-3).
    const auto half = static_cast<int32_t>(v / 2u);
    return (v & 1u) ? -half : half;
}

// 0, or ZQPS_ERR_BITSTREAM when the bits consumed reach beyond rbspEnd.
int32_t ZQPS_checkRbspEnd(const HevcBitReader *reader);

// The end of an RBSP whose every element has been read: 0 when nothing is
// left, or when what is left is rbsp_trailing_bits( ) (one 1 bit, 0 bits to
// the byte's end) followed by zero bytes only; else, and after an overread,
// ZQPS_ERR_BITSTREAM.
int32_t ZQPS_checkRbspTrailingBits(const HevcBitReader *reader);

// byte_alignment(): alignment_bit_equal_to_one, then the rest of the byte.
void ZQPS_skipByteAlignment(HevcBitReader *reader);

// u(1) as a flag field.
inline uint8_t ZQPS_readFlag(HevcBitReader *reader) {
    return static_cast<uint8_t>(ZQPS_readBits(reader, 1));
}

// Bits consumed since set-up.
inline uint64_t ZQPS_bitsConsumed(const HevcBitReader *reader) {
    return 8u * static_cast<uint64_t>(reader->bytePos) - reader->bitsLeft;
}

#endif
