// SPDX-License-Identifier: MIT
// The byte-level primitives against plain reference implementations: the
// start code and emulation prevention search (vector and portable paths),
// the fused unit copy (which must write the unit's bytes and nothing behind
// them), emulation prevention removal, and the bit reader. Every primitive
// works on a heap block of exactly the bytes it is given, so that any read or
// write beyond them shows under AddressSanitizer.
//
// Input: the first byte is the number n of bit reader operations that
// follow; behind them the data. The search and the copy run from the data's
// start and from an offset taken from the data.
#include <cstring>
#include <vector>

#include "bitstream/bit_reader.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/start_code.h"
#include "fuzz_common.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t *referenceFind(const uint8_t *from, const uint8_t *end, uint8_t third) {
    for (const uint8_t *p = from; end - p > 2; ++p) {
        if (p[0] == 0 && p[1] == 0 && p[2] == third) {
            return p;
        }
    }
    return end;
}

const uint8_t *referenceUnitEnd(const uint8_t *from, const uint8_t *end) {
    const uint8_t *code = referenceFind(from, end, 0x01);
    if (code == end) {
        return end;
    }
    while (code > from && code[-1] == 0x00) {
        --code;
    }
    return code;
}

void checkSearch(const Bytes &data, size_t from) {
    const uint8_t *begin = data.data() + from;
    const uint8_t *end = data.data() + data.size();
    for (uint8_t third : {uint8_t{0x01}, uint8_t{0x03}, data.empty() ? uint8_t{0} : data[0]}) {
        const uint8_t *want = referenceFind(begin, end, third);
        if (ZQPS_findZeroZeroByte(begin, end, third) != want) {
            zqfuzz::fail("ZQPS_findZeroZeroByte differs from the reference at", want - begin);
        }
        if (ZQPS_findZeroZeroBytePortable(begin, end, third) != want) {
            zqfuzz::fail("ZQPS_findZeroZeroBytePortable differs from the reference at",
                         want - begin);
        }
    }
    const uint8_t *unitEnd = referenceUnitEnd(begin, end);
    if (ZQPS_findUnitEnd(begin, end) != unitEnd) {
        zqfuzz::fail("ZQPS_findUnitEnd differs from the reference at", unitEnd - begin);
    }
    const auto length = static_cast<size_t>(unitEnd - begin);
    // Where the first two zero bytes in a row begin (length when nowhere).
    size_t firstZeroPair = length;
    for (size_t i = 0; i + 1 < length && firstZeroPair == length; ++i) {
        if (begin[i] == 0 && begin[i + 1] == 0) {
            firstZeroPair = i;
        }
    }
    uint32_t searchedClean = 0;
    if (ZQPS_findUnitEndClean(begin, end, &searchedClean) != unitEnd) {
        zqfuzz::fail("ZQPS_findUnitEndClean differs from the reference at", unitEnd - begin);
    }
    if (searchedClean > firstZeroPair) {
        zqfuzz::fail("the unit end search's clean prefix reaches over two zero bytes in a row at",
                     static_cast<long>(firstZeroPair));
    }
    for (int path = 0; path < 2; ++path) {
        Bytes dst(static_cast<size_t>(end - begin), 0xEE);
        uint32_t cleanPrefix = 0;
        const uint8_t *got = path == 0 ? ZQPS_copyUnit(dst.data(), begin, end, &cleanPrefix)
                                       : ZQPS_copyUnitPortable(dst.data(), begin, end);
        if (got != unitEnd) {
            zqfuzz::fail("the unit copy ends elsewhere than the reference, path", path);
        }
        if (length != 0 && std::memcmp(dst.data(), begin, length) != 0) {
            zqfuzz::fail("the unit copy differs from the unit, path", path);
        }
        for (size_t i = length; i < dst.size(); ++i) {
            if (dst[i] != 0xEE) {
                zqfuzz::fail("the unit copy wrote behind the unit, at", static_cast<long>(i));
            }
        }
        // The intake skips emulation prevention removal in the clean prefix.
        if (cleanPrefix > firstZeroPair) {
            zqfuzz::fail("the unit copy's clean prefix reaches over two zero bytes in a row at",
                         static_cast<long>(firstZeroPair));
        }
    }
}

// Removal as H.265 clause 7.3.1.1 reads it, byte by byte.
Bytes referenceUnescape(const Bytes &data) {
    Bytes want;
    int zeros = 0;
    for (uint8_t b : data) {
        if (b == 0x03 && zeros == 2) {
            zeros = 0; // emulation_prevention_three_byte
            continue;
        }
        want.push_back(b);
        zeros = b == 0x00 ? zeros + 1 : 0;
    }
    return want;
}

void checkEmulationPrevention(const Bytes &data) {
    const Bytes want = referenceUnescape(data);
    Bytes got = data;
    const int32_t length =
        ZQPS_removeEmulationPrevention(got.data(), static_cast<int32_t>(got.size()));
    if (length != static_cast<int32_t>(want.size()) ||
        std::memcmp(got.data(), want.data(), want.size()) != 0) {
        zqfuzz::fail("emulation prevention removal differs from the reference, length", length);
    }
}

// The reader as H.265 clause 7.2 describes it, bit by bit; bits beyond the
// data read as 0.
struct ReferenceReader {
    const Bytes &data;
    uint64_t consumed = 0;

    uint32_t bit() {
        const uint64_t byte = consumed / 8;
        const uint32_t b = byte < data.size() ? (data[byte] >> (7 - consumed % 8)) & 1u : 0u;
        ++consumed;
        return b;
    }
    uint32_t bits(uint32_t n) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < n; ++i) {
            v = v << 1 | bit();
        }
        return v;
    }
    // Leading zero bits, at most 32; the 1 behind fewer than 32 is consumed.
    uint32_t leadingZeros() {
        uint32_t k = 0;
        while (k < 32 && bit() == 0) {
            ++k;
        }
        return k;
    }
    uint32_t ue() {
        const uint32_t k = leadingZeros();
        return k == 32 ? ZQPS_UE_INVALID : ((1u << k) - 1u) + bits(k);
    }
    int32_t se() {
        const uint32_t k = leadingZeros();
        if (k == 32) {
            return ZQPS_SE_INVALID;
        }
        const uint32_t v = (1u << k) + bits(k);
        const auto half = static_cast<int32_t>(v / 2u);
        return (v & 1u) ? -half : half;
    }
    // byte_alignment( ): whether it is a 1 bit and zero bits to the byte's end.
    bool byteAlignment() {
        bool aligned = bit() == 1;
        while (consumed % 8 != 0) {
            aligned = bit() == 0 && aligned;
        }
        return aligned;
    }
};

void checkReaderState(HevcBitReader &r, const ReferenceReader &ref, size_t size) {
    if (ZQPS_bitsConsumed(&r) != ref.consumed) {
        zqfuzz::fail("the bit reader's position differs from the bits consumed",
                     static_cast<long>(ref.consumed));
    }
    const int32_t end = ref.consumed > 8u * size ? HEVCPARSER_ERR_BITSTREAM : HEVCPARSER_OK;
    if (ZQPS_checkRbspEnd(&r) != end) {
        zqfuzz::fail("ZQPS_checkRbspEnd differs", static_cast<long>(ref.consumed));
    }
}

// Operation bytes: the top two bits pick u(n) (n = low six bits modulo 33),
// ue(v), se(v) or, by the low bits, byte_alignment( ) or the test of whole
// bytes left. The reader reads rbsp, which ref also reads.
void checkBitReader(const uint8_t *ops, size_t count, HevcBitReader &r, const Bytes &rbsp) {
    ReferenceReader ref{rbsp};
    for (size_t i = 0; i < count; ++i) {
        const uint8_t op = ops[i];
        switch (op >> 6) {
        case 0: {
            const uint32_t n = (op & 0x3Fu) % 33u;
            if (ZQPS_readBits(&r, n) != ref.bits(n)) {
                zqfuzz::fail("u(n) differs from the reference, n", n);
            }
            break;
        }
        case 1:
            if (ZQPS_readUe(&r) != ref.ue()) {
                zqfuzz::fail("ue(v) differs from the reference, operation", static_cast<long>(i));
            }
            break;
        case 2:
            if (ZQPS_readSe(&r) != ref.se()) {
                zqfuzz::fail("se(v) differs from the reference, operation", static_cast<long>(i));
            }
            break;
        default:
            if ((op & 0x20u) != 0) {
                const uint64_t wanted = op & 0x1Fu;
                const bool left = wanted == 0 || (ref.consumed + 7u) / 8u + wanted <= rbsp.size();
                if (ZQPS_hasBytesLeft(&r, wanted) != left) {
                    zqfuzz::fail("the test of bytes left differs, operation", static_cast<long>(i));
                }
                break;
            }
            if (ZQPS_readByteAlignment(&r) != ref.byteAlignment()) {
                zqfuzz::fail("byte_alignment( ) judged otherwise, operation", static_cast<long>(i));
            }
            break;
        }
        checkReaderState(r, ref, rbsp.size());
    }
}

// The reader over a payload in place whole.
void checkWholeReader(const uint8_t *ops, size_t count, const Bytes &data) {
    HevcBitReader r;
    ZQPS_initBitReader(&r, data.data(), static_cast<int32_t>(data.size()));
    checkBitReader(ops, count, r, data);
}

// The reader over escaped bytes of which only those in front of a seam are
// in place, unescaped, and the rest is taken in when a read reaches it: it
// reads what the reference reads of the whole unescaped payload. The seam
// follows a byte that is not 0x00, as the packet splitter places it.
void checkReaderInPart(const uint8_t *ops, size_t count, const Bytes &escaped, size_t seam) {
    while (seam > 0 && seam < escaped.size() && escaped[seam - 1] == 0x00) {
        ++seam;
    }
    Bytes buffer = escaped; // exactly the unit's bytes: the rest must fit behind
    const int32_t inPlace =
        ZQPS_removeEmulationPrevention(buffer.data(), static_cast<int32_t>(seam));
    HevcBitReader r;
    HevcBitReaderRest rest{};
    ZQPS_initBitReaderInPart(&r, buffer.data(), inPlace, &rest, escaped.data() + seam,
                             escaped.data() + escaped.size());
    checkBitReader(ops, count, r, referenceUnescape(escaped));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t ops = input[0] < size - 1 ? input[0] : size - 1;
    // Exactly the data bytes on the heap: the block ends where the data does.
    const Bytes data(input + 1 + ops, input + size);
    if (!data.empty()) {
        checkSearch(data, 0);
        checkSearch(data, data[data.size() / 2] % data.size());
        checkEmulationPrevention(data);
    }
    checkWholeReader(input + 1, ops, data);
    if (!data.empty()) {
        checkReaderInPart(input + 1, ops, data, data[0] % (data.size() + 1));
    }
    return 0;
}
