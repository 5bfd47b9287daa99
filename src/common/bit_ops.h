// SPDX-License-Identifier: MIT
// Small operations on the bit sets the library keeps in 32-bit words.
#ifndef ZQPS_BIT_OPS_H
#define ZQPS_BIT_OPS_H

#include <cstdint>

// The index of the lowest set bit of bits, which is not 0.
inline int ZQPS_lowestBit(uint32_t bits) {
#if defined(__GNUC__)
    return __builtin_ctz(bits);
#else
    int i = 0;
    while ((bits & 1u) == 0) {
        bits >>= 1;
        ++i;
    }
    return i;
#endif
}

// The number of set bits: sums of bit pairs, nibbles and bytes, without a
// library call on CPUs that lack a count instruction.
inline int ZQPS_countBits(uint32_t bits) {
    uint32_t x = bits - ((bits >> 1) & 0x55555555u);
    x = (x & 0x33333333u) + ((x >> 2) & 0x33333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0Fu;
    return static_cast<int>((x * 0x01010101u) >> 24);
}

// Bits 0 to n - 1, n from 0 to 32.
inline uint32_t ZQPS_lowBits(int n) {
    return n >= 32 ? UINT32_MAX : (uint32_t{1} << n) - 1u;
}

#endif
