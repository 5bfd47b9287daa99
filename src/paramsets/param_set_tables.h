// The parameter set tables as the parsers see them: the slots of every VPS,
// SPS and PPS received, indexed by the sets' own identifiers. The context
// owns the tables; the parsers of the layers above read them through this
// record, and only the store functions here write them.
#ifndef ZQPS_PARAM_SET_TABLES_H
#define ZQPS_PARAM_SET_TABLES_H

#include <cstdint>
#include <cstring>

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
// gave: a failed parameter set replaces its slot too. Returns the slot.
template <typename Record> Record *ZQPS_storeInSlot(Record *slot, const Record &parsed) {
    std::memcpy(static_cast<void *>(slot), &parsed, sizeof parsed);
    slot->valid = 1;
    return slot;
}

// A unit names a parameter set (kind "vps", "sps" or "pps") that was never
// received: prints so and gives ZQPS_ERR_SET_MISSING.
int32_t ZQPS_setMissing(const char *kind, int32_t id);

#endif
