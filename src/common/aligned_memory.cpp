// SPDX-License-Identifier: MIT
#include "common/aligned_memory.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uintptr_t kAlignment = 16;

// The 16-byte-aligned block inside heap, the heap address kept in front.
void *alignedIn(void *heap) {
    // heap + 27 rounded down to a multiple of 16 lies 12 to 27 bytes behind
    // the heap address, leaving at least 8 bytes for that address.
    const uintptr_t block =
        (reinterpret_cast<uintptr_t>(heap) + ZQPS_ALIGNED_OVERHEAD) & ~(kAlignment - 1);
    std::memcpy(reinterpret_cast<void *>(block - sizeof(void *)), &heap, sizeof(void *));
    return reinterpret_cast<void *>(block);
}

} // namespace

void *ZQPS_allocAligned(int32_t size) {
    if (size < 0 || size > ZQPS_ALIGNED_LONGEST) {
        return nullptr;
    }
    void *heap = std::malloc(static_cast<size_t>(size) + ZQPS_ALIGNED_OVERHEAD);
    return heap == nullptr ? nullptr : alignedIn(heap);
}

void *ZQPS_allocAlignedZeroed(int32_t size) {
    if (size < 0 || size > ZQPS_ALIGNED_LONGEST) {
        return nullptr;
    }
    // Zeroed by the heap: a large block comes as pages of zeros that the
    // process touches only where it writes (a context's parameter set
    // tables, most of its size, stay untouched until sets arrive).
    void *heap = std::calloc(1, static_cast<size_t>(size) + ZQPS_ALIGNED_OVERHEAD);
    return heap == nullptr ? nullptr : alignedIn(heap);
}

void ZQPS_freeAligned(void *block) {
    if (block == nullptr) {
        return;
    }
    void *heap = nullptr;
    std::memcpy(&heap, static_cast<uint8_t *>(block) - sizeof(void *), sizeof(void *));
    std::free(heap);
}
