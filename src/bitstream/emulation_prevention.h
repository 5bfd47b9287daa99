// SPDX-License-Identifier: MIT
// Removal of emulation_prevention_three_byte (H.265 clause 7.4.2).
#ifndef ZQPS_EMULATION_PREVENTION_H
#define ZQPS_EMULATION_PREVENTION_H

#include <cstdint>

// Rewrites size bytes in place without the emulation prevention bytes and
// returns the RBSP length. A 0x03 is dropped when exactly two 0x00 bytes
// precede it (counted since the last non-zero byte or dropped 0x03). Bytes
// behind the returned length keep their old contents.
int32_t ZQPS_removeEmulationPrevention(uint8_t *payload, int32_t size);

#endif
