// SPDX-License-Identifier: MIT
#include "bitstream/bit_reader.h"

#include <cstdio>
#include <cstring>

#include "bitstream/emulation_prevention.h"
#include "common/hevc_limits.h"
#include "common/inlining.h"
#include "common/result.h"

namespace {

inline uint64_t bytesInPlace(const HevcBitReader *reader) {
    return reader->rbspEnd > reader->rbspStart
               ? static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart)
               : 0;
}

// A byte of the payload, or 0 for a position at or beyond its end: the reader
// never touches memory outside the unit, whatever the syntax asks for.
inline uint8_t fetchByte(const HevcBitReader *reader, uint64_t pos) {
    return pos < bytesInPlace(reader) ? reader->rbspStart[pos] : 0;
}

// Consumes n bits, 0 to 64, of a cache that holds at least n.
inline void skipCached(HevcBitReader *reader, uint32_t n) {
    reader->cache = n < 64 ? reader->cache << n : 0;
    reader->cacheBits -= n;
}

// A piece of length bytes does not fit behind the bytes in place: the block
// that holds them is made longer, the reader moved with them. Where the piece
// goes, or null (the block marked refused) when there is no memory.
ZQPS_COLD uint8_t *makeRoom(HevcBitReader *reader, HevcNalBuffer *buffer, size_t length) {
    const auto startAt = static_cast<uint32_t>(reader->rbspStart - buffer->data);
    const auto kept = static_cast<uint32_t>(reader->rbspEnd - buffer->data);
    const auto inPlace = static_cast<size_t>(reader->rbspEnd - reader->rbspStart);
    if (!ZQPS_makeNalRoom(buffer, uint64_t{kept} + length, kept)) {
        buffer->refused = 1;
        buffer->refusedBytes = uint64_t{kept} + length;
        return nullptr;
    }
    reader->rbspStart = buffer->data + startAt;
    reader->rbspEnd = reader->rbspStart + inPlace;
    return buffer->data + startAt + inPlace;
}

} // namespace

void ZQPS_initBitReader(HevcBitReader *reader, const uint8_t *rbsp, int32_t size) {
    reader->rbspStart = rbsp;
    reader->rbspEnd = rbsp + (size > 0 ? size : 0);
    reader->cache = 0;
    reader->cacheBits = 0;
    reader->bytePos = 0;
    reader->rest = nullptr;
}

void ZQPS_initBitReaderInPart(HevcBitReader *reader, uint8_t *rbsp, int32_t size,
                              HevcBitReaderRest *rest, const uint8_t *pending,
                              const uint8_t *pendingEnd) {
    ZQPS_initBitReader(reader, rbsp, size);
    const bool inPart = pendingEnd > pending;
    rest->pending = inPart ? pending : nullptr;
    rest->pendingEnd = inPart ? pendingEnd : nullptr;
    reader->rest = rest;
}

ZQPS_NOINLINE uint64_t ZQPS_takeInRbsp(HevcBitReader *reader, uint64_t bytes) {
    HevcBitReaderRest *rest = reader->rest;
    uint64_t inPlace = bytesInPlace(reader);
    while (inPlace < bytes && rest != nullptr && rest->pending != nullptr) {
        // Unescaping never lengthens, so the bytes missing are the fewest
        // escaped bytes to take. A piece ends behind a byte that is not 0x00:
        // the next piece then begins where no zero byte counts towards a
        // pattern, and unescaping the pieces one by one gives what unescaping
        // the whole would. The bytes in place sit in the unit's own buffer,
        // which has room for the whole rest behind them or grows for it.
        const uint8_t *from = rest->pending;
        const uint8_t *pendingEnd = rest->pendingEnd;
        const uint64_t missing = bytes - inPlace;
        const uint64_t wanted =
            missing > ZQPS_SLICE_REST_CHUNK_BYTES ? missing : ZQPS_SLICE_REST_CHUNK_BYTES;
        const auto available = static_cast<uint64_t>(pendingEnd - from);
        const uint8_t *to = from + (wanted < available ? wanted : available);
        while (to < pendingEnd && to[-1] == 0x00) {
            ++to;
        }
        auto *out = const_cast<uint8_t *>(reader->rbspEnd);
        const auto length = static_cast<size_t>(to - from);
        HevcNalBuffer *buffer = rest->buffer;
        if (buffer != nullptr && length > static_cast<size_t>(buffer->data + buffer->room - out)) {
            out = makeRoom(reader, buffer, length);
            if (out == nullptr) {
                rest->pending = nullptr;
                rest->pendingEnd = nullptr;
                break;
            }
        }
        std::memcpy(out, from, length);
        const int32_t kept = ZQPS_removeEmulationPrevention(out, static_cast<int32_t>(length));
        reader->rbspEnd = out + kept;
        rest->pending = to < pendingEnd ? to : nullptr;
        rest->pendingEnd = to < pendingEnd ? pendingEnd : nullptr;
        inPlace = bytesInPlace(reader);
    }
    return inPlace;
}

ZQPS_NOINLINE uint64_t ZQPS_completeRbsp(HevcBitReader *reader) {
    return ZQPS_takeInRbsp(reader, UINT64_MAX);
}

ZQPS_NOINLINE void ZQPS_skipToBit(HevcBitReader *reader, uint64_t position) {
    const uint64_t skipped = position - ZQPS_bitsConsumed(reader);
    if (skipped <= reader->cacheBits) {
        skipCached(reader, static_cast<uint32_t>(skipped));
        return;
    }
    // An empty cache at the byte that holds position, then the bits of that
    // byte in front of it.
    reader->bytePos = static_cast<uint32_t>(position / 8u);
    reader->cache = 0;
    reader->cacheBits = 0;
    ZQPS_readBits(reader, static_cast<uint32_t>(position % 8u));
}

ZQPS_NOINLINE void ZQPS_refillCache(HevcBitReader *reader) {
    if (reader->rest != nullptr && reader->rest->pending != nullptr) {
        ZQPS_takeInRbsp(reader, static_cast<uint64_t>(reader->bytePos) + 8u);
        if (static_cast<uint64_t>(reader->bytePos) + 8u <= bytesInPlace(reader)) {
            ZQPS_fillCache(reader);
            return;
        }
    }
    // The last bytes of the payload one by one, zeros beyond them.
    while (reader->cacheBits <= 56) {
        const uint8_t byte = fetchByte(reader, reader->bytePos);
        reader->cache |= static_cast<uint64_t>(byte) << (56u - reader->cacheBits);
        reader->cacheBits += 8;
        reader->bytePos += 1;
    }
}

// Codes of 16 or more leading zero bits, and runs of 32 zero bits, from a
// cache of at least 57 bits.
ZQPS_NOINLINE uint32_t ZQPS_fetchExpGolomb(HevcBitReader *reader) {
    if (reader->cacheBits < 57) {
        ZQPS_fillCache(reader);
    }
    const uint64_t cache = reader->cache;
    if ((cache >> 32) == 0) {
        skipCached(reader, 32); // 32 zero bits, and not one more
        return 0;
    }
    const uint32_t k = ZQPS_leadingZeros64(cache); // 0 to 31
    if (2u * k + 1u <= reader->cacheBits) {
        skipCached(reader, 2u * k + 1u);
        return static_cast<uint32_t>(cache >> (63u - 2u * k));
    }
    // The code's last bits lie beyond the cache: the zeros and the 1 first.
    skipCached(reader, k + 1u);
    return (1u << k) + ZQPS_readBits(reader, k);
}

ZQPS_NOINLINE bool ZQPS_hasBytesLeft(HevcBitReader *reader, uint64_t count) {
    if (count == 0) {
        return true; // also once the reader has passed the end
    }
    const uint64_t touched = ZQPS_bytesConsumed(reader);
    if (touched + count <= bytesInPlace(reader)) {
        return true;
    }
    return touched + count <= ZQPS_takeInRbsp(reader, touched + count);
}

namespace {

// The syntax read past the payload's last bit: the unit is cut short, or a
// value read earlier made the syntax longer than the unit.
ZQPS_COLD int32_t failOverread(const HevcBitReader *reader, uint64_t consumed, uint64_t size) {
    return ZQPS_fail(
        ZQPS_diagnosticsOf(reader),
        ZQPS_reasonRangeRule(ZQPS_ERR_BITSTREAM, ZQPS_element("RBSP bits read"),
                             static_cast<int64_t>(consumed), 0, static_cast<int64_t>(8u * size),
                             "the syntax reads past the end of the NAL unit", "7.3.2"));
}

} // namespace

ZQPS_NOINLINE int32_t ZQPS_checkRbspEnd(HevcBitReader *reader) {
    const uint64_t consumed = ZQPS_bitsConsumed(reader);
    // Inside what is in place the answer needs no more of the unit.
    if (consumed <= 8u * bytesInPlace(reader)) {
        return ZQPS_OK;
    }
    // Only as much of the rest as the bits consumed touch: fewer bytes than
    // that in place means the whole payload is.
    const uint64_t size = ZQPS_takeInRbsp(reader, (consumed + 7u) / 8u);
    return consumed > 8u * size ? failOverread(reader, consumed, size) : ZQPS_OK;
}

ZQPS_NOINLINE int32_t ZQPS_checkRbspTrailingBits(HevcBitReader *reader) {
    const uint64_t size = ZQPS_completeRbsp(reader);
    const uint64_t consumed = ZQPS_bitsConsumed(reader);
    if (consumed > 8u * size) {
        return failOverread(reader, consumed, size);
    }
    // The byte that holds the next bit: the stop bit, then zero bits. A set
    // whose last element ends with the payload has no rbsp_stop_one_bit.
    bool trailing = consumed < 8u * size;
    if (trailing) {
        const uint64_t byte = consumed / 8u;
        const auto used = static_cast<uint32_t>(consumed % 8u);
        const uint32_t expected = 0x80u >> used;
        const uint32_t rest = reader->rbspStart[byte] & (0xFFu >> used);
        trailing = rest == expected;
        for (uint64_t i = byte + 1u; trailing && i < size; ++i) {
            trailing = reader->rbspStart[i] == 0;
        }
    }
    if (!trailing) {
        const char *rule = consumed == 8u * size ? "the RBSP ends without rbsp_stop_one_bit"
                                                 : "bits behind the last element are not "
                                                   "rbsp_stop_one_bit and alignment zero bits";
        return ZQPS_message(
            ZQPS_diagnosticsOf(reader),
            ZQPS_reason(ZQPS_ERR_BITSTREAM, ZQPS_element("rbsp_trailing_bits"), rule, "7.3.2.11"),
            "[HevcParser]\xA3\xBA"
            "bits behind the last element are no rbsp_trailing_bits\n");
    }
    return ZQPS_OK;
}
