// SPDX-License-Identifier: MIT
// The parameter set tables as the parsers see them: the slots of every VPS,
// SPS and PPS received, indexed by the sets' own identifiers. The context
// owns the tables; the parsers of the layers above read them through this
// record, and only the store functions here write them.
#ifndef ZQPS_PARAM_SET_TABLES_H
#define ZQPS_PARAM_SET_TABLES_H

#include <cstdint>
#include <cstring>

#include "common/diagnostics.h"

#include "common/hevc_limits.h"

struct HevcVps;
struct HevcSps;
struct HevcPps;

struct HevcParamSetTables {
    HevcVps *vpsTable; // ZQPS_VPS_COUNT slots
    HevcSps *spsTable; // ZQPS_SPS_COUNT slots
    HevcPps *ppsTable; // ZQPS_PPS_COUNT slots
};

// A parsed record into its table slot, marked received whatever its parse
// gave: a failed parameter set replaces its slot too. changeCount counts the
// stores that changed the slot's content (a set sent again as it was changes
// nothing), so that a reader can tell whether a set it began with is still
// the same. parsed must have been zeroed before its parse. Returns the slot.
template <typename Record> Record *ZQPS_storeInSlot(Record *slot, Record &parsed) {
    parsed.valid = 1;
    parsed.changeCount = slot->changeCount;
    if (slot->valid != 1 ||
        std::memcmp(static_cast<const void *>(slot), &parsed, sizeof parsed) != 0) {
        parsed.changeCount = slot->changeCount + 1u;
    }
    std::memcpy(static_cast<void *>(slot), &parsed, sizeof parsed);
    return slot;
}

// A unit names a parameter set (kind "vps", "sps" or "pps") that was never
// received, by the element idElement: says so and gives ZQPS_ERR_SET_MISSING.
ZQPS_COLD int32_t ZQPS_setMissing(HevcDiagnostics *diagnostics, const char *kind,
                                  const char *idElement, int32_t id);

#endif
