// SPDX-License-Identifier: MIT
// Test-side writer of H.265 syntax: u(n), ue(v), se(v), trailing bits,
// emulation prevention, NAL unit headers and Annex-B packets.
#ifndef ZQHEVC_TEST_BIT_WRITER_H
#define ZQHEVC_TEST_BIT_WRITER_H

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace zqtest {

using Bytes = std::vector<uint8_t>;

class BitWriter {
public:
    // u(n): the n low bits of value, most significant first; n = 0 to 32.
    BitWriter &u(uint32_t n, uint64_t value);
    BitWriter &flag(bool value) { return u(1, value ? 1 : 0); }
    // ue(v) of a code number up to 2^32 - 2; raw 64-bit values allow writing
    // codes beyond what a reader accepts (e.g. 2^32 - 1 for 32 zero bits).
    BitWriter &ue(uint64_t codeNum);
    BitWriter &se(int64_t value);
    // A run of n zero bits followed by a 1 and n value bits, for any n.
    BitWriter &expGolombRaw(uint32_t leadingZeros, uint64_t suffix);
    // rbsp_trailing_bits( ): a 1 and zero bits up to the byte boundary.
    BitWriter &trailingBits();
    // Zero bits up to the next byte boundary (nothing when aligned).
    BitWriter &alignZero();
    BitWriter &bytes(const Bytes &data);

    uint64_t bitCount() const { return bits_; }
    bool byteAligned() const { return bits_ % 8 == 0; }
    // The bytes written; a partial last byte is padded with zero bits.
    Bytes data() const;

private:
    Bytes bytes_;
    uint64_t bits_ = 0;
};

// Inserts emulation_prevention_three_byte where H.265 clause 7.4.2 needs one.
Bytes addEmulationPrevention(const Bytes &rbsp);

// Two-byte NAL unit header.
Bytes nalHeader(uint32_t nalUnitType, uint32_t temporalIdPlus1 = 1, uint32_t layerId = 0);

// A NAL unit: header followed by the RBSP with emulation prevention added.
Bytes nalUnit(uint32_t nalUnitType, const Bytes &rbsp, uint32_t temporalIdPlus1 = 1,
              uint32_t layerId = 0);

enum class StartCode { Three, Four };

// Annex-B packet: each unit behind a start code of the given form.
Bytes packet(std::initializer_list<Bytes> units, StartCode form = StartCode::Four);
Bytes packet(const std::vector<Bytes> &units, StartCode form = StartCode::Four);

Bytes concat(std::initializer_list<Bytes> parts);

} // namespace zqtest

#endif
