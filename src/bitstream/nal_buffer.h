// SPDX-License-Identifier: MIT
// The block that NAL units are copied and unescaped into: as long as the
// longest unit copied whole, or the part of a slice segment that its header
// reaches, has needed so far.
#ifndef ZQPS_NAL_BUFFER_H
#define ZQPS_NAL_BUFFER_H

#include <cstdint>

struct HevcNalBuffer {
    uint8_t *data; // 16-byte aligned (common/aligned_memory.h)
    uint32_t room; // bytes of the block behind data
    // Set when the heap refused the block more room, for a unit copied whole
    // or while the bit reader took in a slice segment whose header reaches
    // far into it (the unit then fails); refusedBytes is the length it
    // needed. Cleared by the NAL unit decoder, which fails the unit.
    uint8_t refused;
    uint64_t refusedBytes;
};

// Makes the block hold at least bytes bytes, its first kept bytes kept: a
// longer block of bytes and ZQPS_NAL_BUFFER_SLACK more, at least twice the
// old one. False, the block as it was, when the heap has none.
bool ZQPS_makeNalRoom(HevcNalBuffer *buffer, uint64_t bytes, uint32_t kept);

#endif
