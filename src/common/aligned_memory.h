// SPDX-License-Identifier: MIT
// 16-byte-aligned blocks from the heap, for the context and its NAL buffer.
#ifndef ZQPS_ALIGNED_MEMORY_H
#define ZQPS_ALIGNED_MEMORY_H

#include <cstdint>

// Room for the rounding and for the heap address kept in front of a block.
constexpr int32_t ZQPS_ALIGNED_OVERHEAD = 27;
// The longest block ZQPS_allocAligned can give.
constexpr int32_t ZQPS_ALIGNED_LONGEST = INT32_MAX - ZQPS_ALIGNED_OVERHEAD;

// 16-byte-aligned block of at least size bytes, contents not cleared; null
// when the heap has none.
void *ZQPS_allocAligned(int32_t size);
// The same, every byte 0 (released with ZQPS_freeAligned too).
void *ZQPS_allocAlignedZeroed(int32_t size);
void ZQPS_freeAligned(void *block);

#endif
