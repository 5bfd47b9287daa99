#include "bitstream/bit_reader.h"

#include <cstdio>
#include <cstring>

#include "common/result.h"

// The reader's state is a function of the number of bits consumed, C:
// bytePos = ceil(C / 8), bitsLeft = 8 * bytePos - C, and curByte the byte at
// bytePos - 1 (0 before the first fetch and for positions at or beyond
// rbspEnd). Any way of consuming the same bits therefore leaves the same
// state, which lets a read take its bits from one peeked word: eight bytes
// loaded at once inside the payload, or, in its last bytes, four fetched one
// by one with zeros beyond the end. An Exp-Golomb code is read in one or two
// such steps, its leading zeros counted with one instruction.
namespace {

inline uint64_t payloadSize(const HevcBitReader *reader) {
    return reader->rbspEnd > reader->rbspStart
               ? static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart)
               : 0;
}

// A byte of the payload, or 0 for a position at or beyond rbspEnd: the reader
// never touches memory outside the unit, whatever the syntax asks for.
inline uint8_t fetchByte(const HevcBitReader *reader, uint32_t pos) {
    return pos < payloadSize(reader) ? reader->rbspStart[pos] : 0;
}

// The four bytes from bytePos on, the first most significant; bytes at or
// beyond rbspEnd read as 0. Only reads near the end of the payload (where the
// window below does not fit) come here.
inline uint32_t fetchWord(const HevcBitReader *reader) {
    const uint32_t pos = reader->bytePos;
    uint32_t word = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        word = word << 8 | fetchByte(reader, pos + i);
    }
    return word;
}

// The next 32 + bitsLeft bits (at least 32): curByte's unread bits and the
// four bytes from bytePos on, which are looked at only inside the payload.
struct Peek {
    uint64_t bits; // the next bit in bit 63, zeros below the peeked ones
    uint32_t word; // the four bytes, as fetchWord gives them
};

inline Peek peek(const HevcBitReader *reader) {
    const uint32_t word = fetchWord(reader);
    const uint64_t bits = static_cast<uint64_t>(reader->curByte) << 32 | word;
    // The consumed high bits of curByte leave at the top.
    return {bits << (32u - reader->bitsLeft), word};
}

// Consumes n bits, 0 to 32, of a peek taken at the current position, leaving
// the state that ZQPS_readBits(n) leaves: of the four peeked bytes only those
// that hold the n bits count as fetched, and the last of them is curByte.
inline void consume(HevcBitReader *reader, uint32_t n, uint32_t word) {
    if (n <= reader->bitsLeft) {
        reader->bitsLeft -= n;
        return;
    }
    const uint32_t needed = n - reader->bitsLeft; // 1 to 32
    const uint32_t count = (needed + 7u) / 8u;    // bytes fetched, 1 to 4
    reader->bytePos += count;
    reader->bitsLeft = 8u * count - needed;
    reader->curByte = static_cast<uint8_t>(word >> (32u - 8u * count));
}

// Eight bytes, the first most significant.
inline uint64_t loadBigEndian64(const uint8_t *p) {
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

// The fast path: the eight bytes from the one that holds the next bit lie
// inside the payload. Works on C, the number of bits consumed; bits gets
// them with the next bit in bit 63 and at least 57 bits valid.
inline bool peekWindow(const HevcBitReader *reader, uint64_t *consumed, uint64_t *bits) {
    const uint64_t c = 8u * static_cast<uint64_t>(reader->bytePos) - reader->bitsLeft;
    const uint64_t first = c >> 3;
    if (first + 8u > payloadSize(reader)) {
        return false;
    }
    *consumed = c;
    *bits = loadBigEndian64(reader->rbspStart + first) << (c & 7u);
    return true;
}

// The state after c bits (c >= 1, and the byte that holds bit c - 1 inside
// the payload).
inline void setConsumed(HevcBitReader *reader, uint64_t c) {
    const uint64_t bytePos = (c + 7u) >> 3;
    reader->bytePos = static_cast<uint32_t>(bytePos);
    reader->bitsLeft = static_cast<uint32_t>(8u * bytePos - c);
    reader->curByte = reader->rbspStart[bytePos - 1u];
}

inline uint32_t countLeadingZeros64(uint64_t value) { // value != 0
#if defined(__GNUC__)
    return static_cast<uint32_t>(__builtin_clzll(value));
#else
    uint32_t k = 0;
    for (uint64_t bit = 1ull << 63; (value & bit) == 0; bit >>= 1) {
        ++k;
    }
    return k;
#endif
}

} // namespace

void ZQPS_initBitReader(HevcBitReader *reader, const uint8_t *rbsp, int32_t size) {
    reader->rbspStart = rbsp;
    reader->rbspEnd = rbsp + (size > 0 ? size : 0);
    reader->bytePos = 0;
    reader->bitsLeft = 0;
    reader->curByte = 0;
}

uint32_t ZQPS_fetchBits(HevcBitReader *reader, uint32_t n) {
    if (n <= reader->bitsLeft) {
        return ZQPS_readBits(reader, n);
    }
    uint64_t consumed = 0;
    uint64_t bits = 0;
    if (peekWindow(reader, &consumed, &bits)) {
        setConsumed(reader, consumed + n);
        return static_cast<uint32_t>(bits >> (64u - n));
    }
    const Peek next = peek(reader);
    consume(reader, n, next.word);
    return static_cast<uint32_t>(next.bits >> (64u - n));
}

// The zeros are counted on a peeked word, not bit by bit.
uint32_t ZQPS_fetchExpGolomb(HevcBitReader *reader) {
    uint64_t consumed = 0;
    uint64_t bits = 0;
    if (peekWindow(reader, &consumed, &bits)) {
        if ((bits >> 32) == 0) {
            setConsumed(reader, consumed + 32u); // 32 zero bits, and not one more
            return 0;
        }
        const uint32_t k = countLeadingZeros64(bits); // 0 to 31
        if (k <= 28) {
            // The whole code, 2k + 1 bits, lies in the 57 valid bits.
            setConsumed(reader, consumed + 2u * k + 1u);
            return static_cast<uint32_t>(bits >> (63u - 2u * k));
        }
        setConsumed(reader, consumed + k + 1u);
        return (1u << k) + ZQPS_fetchBits(reader, k);
    }
    // Near the end of the payload: four bytes, those beyond it read as 0.
    const Peek next = peek(reader);
    if ((next.bits >> 32) == 0) {
        consume(reader, 32, next.word); // 32 zero bits, and not one more
        return 0;
    }
    const uint32_t k = countLeadingZeros64(next.bits); // 0 to 31
    if (k <= 15) {
        // The whole code, 2k + 1 bits, lies in the 32 peeked bits.
        consume(reader, 2 * k + 1, next.word);
        return static_cast<uint32_t>(next.bits >> (63u - 2 * k));
    }
    consume(reader, k + 1, next.word);
    return (1u << k) + ZQPS_fetchBits(reader, k);
}

int32_t ZQPS_checkRbspEnd(const HevcBitReader *reader) {
    return reader->bytePos > payloadSize(reader) ? ZQPS_ERR_BITSTREAM : ZQPS_OK;
}

int32_t ZQPS_checkRbspTrailingBits(const HevcBitReader *reader) {
    const uint64_t size = payloadSize(reader);
    const uint64_t consumed = ZQPS_bitsConsumed(reader);
    if (consumed >= 8u * size) {
        return consumed == 8u * size ? ZQPS_OK : ZQPS_ERR_BITSTREAM;
    }
    // The byte that holds the next bit: the stop bit, then zero bits.
    const uint64_t byte = consumed / 8u;
    const uint32_t used = static_cast<uint32_t>(consumed % 8u);
    const uint32_t expected = 0x80u >> used;
    const uint32_t rest = reader->rbspStart[byte] & (0xFFu >> used);
    bool trailing = rest == expected;
    for (uint64_t i = byte + 1u; trailing && i < size; ++i) {
        trailing = reader->rbspStart[i] == 0;
    }
    if (!trailing) {
        std::printf("[HevcParser]\xA3\xBA"
                    "bits behind the last element are no rbsp_trailing_bits\n");
        return ZQPS_ERR_BITSTREAM;
    }
    return ZQPS_OK;
}

void ZQPS_skipByteAlignment(HevcBitReader *reader) {
    if (ZQPS_readBits(reader, 1) == 1 && reader->bitsLeft % 8u != 0) {
        ZQPS_readBits(reader, reader->bitsLeft);
    }
}
