// SPDX-License-Identifier: MIT
#include "bitstream/nal_buffer.h"

#include <cstring>

#include "common/aligned_memory.h"
#include "common/hevc_limits.h"

// Growth goes through a new block that is filled before the old one is freed, so a failure leaves
// the buffer untouched, while a success that had to grow it invalidates pointers into the old
// data.
bool ZQPS_makeNalRoom(HevcNalBuffer *buffer, uint64_t bytes, uint32_t kept) {
    if (bytes <= buffer->room) {
        return true;
    }
    constexpr auto kLongest = static_cast<uint64_t>(ZQPS_ALIGNED_LONGEST);
    if (bytes > kLongest) {
        return false;
    }
    uint64_t room = bytes + ZQPS_NAL_BUFFER_SLACK;
    if (room < 2u * static_cast<uint64_t>(buffer->room)) {
        room = 2u * static_cast<uint64_t>(buffer->room);
    }
    // Slack or doubling can pass the limit; the capped room still covers bytes, which was tested
    // against the same limit above.
    if (room > kLongest) {
        room = kLongest;
    }
    auto *data = static_cast<uint8_t *>(ZQPS_allocAligned(static_cast<int32_t>(room)));
    if (data == nullptr) {
        return false;
    }
    if (kept != 0) {
        std::memcpy(data, buffer->data, kept);
    }
    ZQPS_freeAligned(buffer->data);
    buffer->data = data;
    buffer->room = static_cast<uint32_t>(room);
    return true;
}
