// SPDX-License-Identifier: MIT
// How the parameter set parsers keep a value that may fail its range check:
// in its field as read, saturated where the field is too narrow, so that a
// stored record never holds a small value that the stream did not send (256
// kept in 8 bits would read as 0).
#ifndef ZQPS_STORED_VALUE_H
#define ZQPS_STORED_VALUE_H

#include <cstdint>

inline uint8_t ZQPS_saturateU8(uint64_t value) {
    return static_cast<uint8_t>(value > 255u ? 255u : value);
}

inline uint16_t ZQPS_saturateU16(uint64_t value) {
    return static_cast<uint16_t>(value > 65535u ? 65535u : value);
}

inline int8_t ZQPS_saturateS8(int64_t value) {
    return static_cast<int8_t>(value < -128 ? -128 : (value > 127 ? 127 : value));
}

// -limit <= value <= limit: the symmetric ranges of QP and deblocking offsets.
inline bool ZQPS_isWithin(int64_t value, int64_t limit) {
    return value >= -limit && value <= limit;
}

#endif
