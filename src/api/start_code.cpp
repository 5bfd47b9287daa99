#include "api/start_code.h"

namespace {

// Position right behind the 0x01 of the first start code in [p, end), or null.
const uint8_t *skipStartCode(const uint8_t *p, const uint8_t *end) {
    uint32_t zeroRun = 0;
    for (; p < end; ++p) {
        if (*p == 0x01 && zeroRun >= 2) {
            return p + 1;
        }
        zeroRun = (*p == 0x00) ? zeroRun + 1 : 0;
    }
    return nullptr;
}

} // namespace

const uint8_t *ZQPS_findUnitEnd(const uint8_t *from, const uint8_t *packetEnd) {
    uint32_t zeroRun = 0;
    for (const uint8_t *p = from; p < packetEnd; ++p) {
        if (*p == 0x01 && zeroRun >= 2) {
            return p - zeroRun;
        }
        zeroRun = (*p == 0x00) ? zeroRun + 1 : 0;
    }
    return packetEnd;
}

bool ZQPS_findFirstUnit(const uint8_t *data, const uint8_t *packetEnd, ZqpsUnitSpan *unit) {
    const uint8_t *begin = skipStartCode(data, packetEnd);
    if (begin == nullptr) {
        return false;
    }
    unit->begin = begin;
    unit->end = ZQPS_findUnitEnd(begin, packetEnd);
    unit->next = unit->end;
    return true;
}

void ZQPS_findNextUnit(const uint8_t *data, const uint8_t *packetEnd, ZqpsUnitSpan *unit) {
    // data sits on the first zero byte of a start code that the previous
    // search found, so the start code is always there.
    const uint8_t *begin = skipStartCode(data, packetEnd);
    unit->begin = begin;
    unit->end = ZQPS_findUnitEnd(begin, packetEnd);
    unit->next = unit->end;
}
