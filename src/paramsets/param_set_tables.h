// SPDX-License-Identifier: MIT
// The parameter set tables as the parsers see them: the slots of every VPS,
// SPS and PPS received, indexed by the sets' own identifiers. The context
// owns the tables; the parsers of the layers above read them through this
// record, and only the store functions here write them.
#ifndef ZQPS_PARAM_SET_TABLES_H
#define ZQPS_PARAM_SET_TABLES_H

#include <cstdint>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/diagnostics.h"

#include "common/hevc_limits.h"

struct HevcVps;
struct HevcSps;
struct HevcPps;

// RBSP bytes kept per table slot at most: a longer set is parsed every time.
constexpr uint32_t ZQPS_KEPT_SET_BYTES = 256;

// The RBSP of the set in a table slot, kept when its parse was sound and
// said nothing (no message, no finding). The same bytes parsed again against
// the same tables make the same record and say nothing again, so a set sent
// again as it was is compared, not parsed. length 0: nothing kept.
struct HevcKeptSet {
    uint32_t length;
    uint32_t changeCount; // the slot's changeCount when the bytes were kept
    uint32_t usedCount;   // changeCount of the set the parse read: an SPS's VPS, a PPS's SPS
    uint8_t bytes[ZQPS_KEPT_SET_BYTES];
};

struct HevcParamSetTables {
    HevcVps *vpsTable; // ZQPS_VPS_COUNT slots
    HevcSps *spsTable; // ZQPS_SPS_COUNT slots
    HevcPps *ppsTable; // ZQPS_PPS_COUNT slots
    // The bytes kept for the slots of each table, as many; null: every set
    // is parsed.
    HevcKeptSet *vpsKept;
    HevcKeptSet *spsKept;
    HevcKeptSet *ppsKept;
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
        // Only a record that differs is copied: an equal one is there already.
        parsed.changeCount = slot->changeCount + 1u;
        std::memcpy(static_cast<void *>(slot), &parsed, sizeof parsed);
    }
    return slot;
}

// The slot among kept[0, count) whose bytes are the reader's whole payload,
// or -1 (none, or nothing kept). The reader must not have been read yet.
int32_t ZQPS_findKeptSet(const HevcKeptSet *kept, int32_t count, const HevcBitReader *reader);

// What the diagnostics held before a parse, to tell afterwards whether the
// parse said anything.
struct HevcParseWatch {
    const uint8_t *rbsp; // the payload the parse reads, all of it in place
    uint32_t length;
    uint32_t count; // reasons kept; ZQPS_MAX_REASONS: none could be told apart
    int32_t failureCode;
    int32_t failureUnit;
};

HevcParseWatch ZQPS_watchParse(const HevcBitReader *reader);

// After a parse whose result was rc stored its record into a slot (now of
// changeCount, having read a set of usedCount): keeps the payload in *kept
// when the parse was sound and said nothing, forgets what was kept
// otherwise. kept may be null.
void ZQPS_keepSet(HevcKeptSet *kept, const HevcParseWatch &watch, const HevcBitReader *reader,
                  int32_t rc, uint32_t changeCount, uint32_t usedCount);

// A unit names a parameter set (kind "vps", "sps" or "pps") that was never
// received, by the element idElement: says so and gives ZQPS_ERR_SET_MISSING.
ZQPS_COLD int32_t ZQPS_setMissing(HevcDiagnostics *diagnostics, const char *kind,
                                  const char *idElement, int32_t id);

#endif
