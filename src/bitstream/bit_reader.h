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

// u(n), n = 0 to 32. Bits at or beyond rbspEnd read as 0; bytePos keeps counting.
uint32_t ZQPS_readBits(HevcBitReader *reader, uint32_t n);

// ue(v). Stops after 32 leading zero bits and yields ZQPS_UE_INVALID then.
uint32_t ZQPS_readUe(HevcBitReader *reader);

// se(v). Stops after 32 leading zero bits and yields ZQPS_SE_INVALID then.
int32_t ZQPS_readSe(HevcBitReader *reader);

// 0, or HEVCPARSER_ERR_BITSTREAM when the bits consumed reach beyond rbspEnd.
int32_t ZQPS_checkRbspEnd(const HevcBitReader *reader);

// byte_alignment(): alignment_bit_equal_to_one, then the rest of the byte.
void ZQPS_skipByteAlignment(HevcBitReader *reader);

// Bits consumed since set-up.
inline uint64_t ZQPS_bitsConsumed(const HevcBitReader *reader) {
    return 8u * static_cast<uint64_t>(reader->bytePos) - reader->bitsLeft;
}

// Results of an Exp-Golomb code with 32 or more leading zero bits. No H.265
// code number is that large (codeNum <= 2^32 - 2), and no se(v) code yields
// INT32_MIN, so every range check refuses these values.
constexpr uint32_t ZQPS_UE_INVALID = 0xFFFFFFFFu;
constexpr int32_t ZQPS_SE_INVALID = INT32_MIN;

#endif
