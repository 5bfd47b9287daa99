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
// The number of set bits.
inline int ZQPS_countBits(uint32_t bits) {
#if defined(__GNUC__)
    return __builtin_popcount(bits);
#else
    int n = 0;
    for (; bits != 0; bits &= bits - 1u) {
        ++n;
    }
    return n;
#endif
}

// Bits 0 to n - 1, n from 0 to 32.
inline uint32_t ZQPS_lowBits(int n) {
    return n >= 32 ? UINT32_MAX : (uint32_t{1} << n) - 1u;
}

#endif
}

// The number of set bits.
inline int ZQPS_countBits(uint32_t bits) {
#if defined(__GNUC__)
    return __builtin_popcount(bits);
#else
    int n = 0;
    for (; bits != 0; bits &= bits - 1u) {
        ++n;
    }
    return n;
#endif
}

// Bits 0 to n - 1, n from 0 to 32.
inline uint32_t ZQPS_lowBits(int n) {
    return n >= 32 ? UINT32_MAX : (uint32_t{1} << n) - 1u;
}

#endif
