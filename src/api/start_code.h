// Start code search: a start code is two or more 0x00 bytes and a 0x01.
#ifndef ZQPS_START_CODE_H
#define ZQPS_START_CODE_H

#include <cstdint>

// One NAL unit of a packet: its bytes [begin, end) and where the next search
// starts (the first zero byte of the following start code, or the packet end).
struct ZqpsUnitSpan {
    const uint8_t *begin;
    const uint8_t *end;
    const uint8_t *next;
};

// Finds the packet's first unit; bytes in front of the first start code are
// skipped. False when [data, packetEnd) holds no start code.
bool ZQPS_findFirstUnit(const uint8_t *data, const uint8_t *packetEnd, ZqpsUnitSpan *unit);

// Finds the unit behind the start code at data (which a previous unit's span
// gave as its next position).
void ZQPS_findNextUnit(const uint8_t *data, const uint8_t *packetEnd, ZqpsUnitSpan *unit);

// The unit's end: the first zero byte of the next start code in [from,
// packetEnd), or packetEnd when there is none. All zero bytes in front of that
// start code's 0x01 belong to the start code.
const uint8_t *ZQPS_findUnitEnd(const uint8_t *from, const uint8_t *packetEnd);

#endif
