#include "api/emulation_prevention.h"

int32_t ZQPS_removeEmulationPrevention(uint8_t *payload, int32_t size) {
    uint32_t zeroCount = 0;
    int32_t out = 0;
    for (int32_t in = 0; in < size; ++in) {
        const uint8_t byte = payload[in];
        if (byte == 0x03 && zeroCount == 2) {
            zeroCount = 0;
            continue;
        }
        payload[out++] = byte;
        zeroCount = (byte == 0x00) ? zeroCount + 1 : 0;
    }
    return out;
}
