#include "bitstream/bit_reader.h"

#include "ZqHevcParser.h"

namespace {

// A byte of the payload, or 0 for a position at or beyond rbspEnd: the reader
// never touches memory outside the unit, whatever the syntax asks for.
inline uint8_t fetchByte(const HevcBitReader *reader, uint32_t pos) {
    const auto size = static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart);
    return pos < size ? reader->rbspStart[pos] : 0;
}

// Counts leading zero bits up to and including the first 1 bit; stops at 32.
uint32_t countLeadingZeros(HevcBitReader *reader) {
    uint32_t k = 0;
    while (ZQPS_readBits(reader, 1) == 0) {
        if (++k == 32) {
            break;
        }
    }
    return k;
}

} // namespace

void ZQPS_initBitReader(HevcBitReader *reader, const uint8_t *rbsp, int32_t size) {
    reader->rbspStart = rbsp;
    reader->rbspEnd = rbsp + (size > 0 ? size : 0);
    reader->bytePos = 0;
    reader->bitsLeft = 0;
    reader->curByte = 0;
}

uint32_t ZQPS_readBits(HevcBitReader *reader, uint32_t n) {
    if (n <= reader->bitsLeft) {
        reader->bitsLeft -= n;
        if (n == 0) {
            return 0;
        }
        return (static_cast<uint32_t>(reader->curByte) >> reader->bitsLeft) & ((1u << n) - 1u);
    }
    const uint32_t needed = n - reader->bitsLeft; // 1 to 32
    const uint64_t high = reader->curByte & ((1u << reader->bitsLeft) - 1u);
    const uint32_t count = (needed + 7u) / 8u; // bytes to fetch, 1 to 4
    uint64_t word = 0;
    uint8_t last = 0;
    for (uint32_t i = 0; i < count; ++i) {
        last = fetchByte(reader, reader->bytePos + i);
        word = (word << 8) | last;
    }
    reader->bytePos += count;
    reader->bitsLeft = 8u * count - needed;
    reader->curByte = last;
    return static_cast<uint32_t>((high << needed) | (word >> reader->bitsLeft));
}

uint32_t ZQPS_readUe(HevcBitReader *reader) {
    const uint32_t k = countLeadingZeros(reader);
    if (k >= 32) {
        return ZQPS_UE_INVALID;
    }
    return ((1u << k) - 1u) + ZQPS_readBits(reader, k);
}

int32_t ZQPS_readSe(HevcBitReader *reader) {
    const uint32_t k = countLeadingZeros(reader);
    if (k >= 32) {
        return ZQPS_SE_INVALID;
    }
    // codeNum + 1; odd values map to negative numbers (H.265 Table 9-3).
    const uint32_t v = (1u << k) + ZQPS_readBits(reader, k);
    const auto half = static_cast<int32_t>(v / 2u);
    return (v & 1u) ? -half : half;
}

int32_t ZQPS_checkRbspEnd(const HevcBitReader *reader) {
    const auto size = static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart);
    return reader->bytePos > size ? HEVCPARSER_ERR_BITSTREAM : HEVCPARSER_OK;
}

void ZQPS_skipByteAlignment(HevcBitReader *reader) {
    if (ZQPS_readBits(reader, 1) == 1 && reader->bitsLeft % 8u != 0) {
        ZQPS_readBits(reader, reader->bitsLeft);
    }
}
