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

#endif
