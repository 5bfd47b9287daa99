// SPDX-License-Identifier: MIT
#include "bitstream/emulation_prevention.h"

#include <cstddef>
#include <cstring>

#include "bitstream/start_code.h"

// Only the 00 00 03 patterns need a look: the bytes between them are kept as
// they are and moved down in one piece, and until the first dropped byte
// nothing moves at all.
//
// Whether a 03 is dropped depends on the input alone: the zero counter is 2
// at a 03 exactly when the two bytes before it are zero and the byte before
// those is not zero or does not exist (the zeros begin the payload): a
// non-zero byte, a kept 03 and a dropped 03 all set the counter to 0.
int32_t ZQPS_removeEmulationPrevention(uint8_t *payload, int32_t size) {
    if (size < 3) {
        return size < 0 ? 0 : size; // too short for a pattern: nothing changes
    }
    const uint8_t *const end = payload + size;
    uint8_t *out = payload;        // where the next kept byte goes
    const uint8_t *kept = payload; // first input byte not yet moved to out
    const uint8_t *search = payload;
    for (;;) {
        const uint8_t *zeros = ZQPS_findZeroZeroByte(search, end, 0x03);
        if (zeros == end) {
            break;
        }
        // The input from kept - 1 on (the 03 dropped last) is still in place:
        // out lags behind kept by the bytes dropped, and nothing is moved
        // before this test.
        const bool exactlyTwo = zeros == payload || zeros[-1] != 0x00;
        if (!exactlyTwo) {
            search = zeros + 1; // 00 00 00 03: the 03 stays
            continue;
        }
        const uint8_t *three = zeros + 2;
        const auto run = static_cast<size_t>(three - kept);
        if (out != kept) {
            std::memmove(out, kept, run);
        }
        out += run;
        kept = three + 1;
        search = kept;
    }
    const auto rest = static_cast<size_t>(end - kept);
    if (out != kept && rest != 0) {
        std::memmove(out, kept, rest);
    }
    return static_cast<int32_t>(out - payload) + static_cast<int32_t>(rest);
}
