// SPDX-License-Identifier: MIT
#include "paramsets/param_set_tables.h"

#include "common/result.h"

namespace {

// The reason's rule for each kind: what the grouped report of a joined
// stream says ("PPS 0 not received yet").
const char *missingRule(const char *kind) {
    switch (kind[0]) {
    case 'v':
        return "names a VPS not received yet";
    case 's':
        return "names an SPS not received yet";
    default:
        return "names a PPS not received yet";
    }
}

} // namespace

int32_t ZQPS_setMissing(HevcDiagnostics *diagnostics, const char *kind, const char *idElement,
                        int32_t id) {
    // A parameter set is activated by the unit that refers to it (7.4.2.4.2):
    // it must have been received before.
    return ZQPS_message(diagnostics,
                        ZQPS_reasonValue(ZQPS_ERR_SET_MISSING, ZQPS_element(idElement), id,
                                         missingRule(kind), "7.4.2.4.2"),
                        "[HevcParser]\xA3\xBA"
                        "valid of %s error, the %s id is: %d\n",
                        kind, kind, id);
}

int32_t ZQPS_findKeptSet(const HevcKeptSet *kept, int32_t count, const HevcBitReader *reader) {
    const auto length = static_cast<uint32_t>(reader->rbspEnd - reader->rbspStart);
    const bool inPlace =
        reader->rest == nullptr || reader->rest->pending >= reader->rest->pendingEnd;
    if (kept == nullptr || length == 0 || length > ZQPS_KEPT_SET_BYTES || !inPlace) {
        return -1;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (kept[i].length == length &&
            std::memcmp(kept[i].bytes, reader->rbspStart, length) == 0) {
            return i;
        }
    }
    return -1;
}

HevcParseWatch ZQPS_watchParse(const HevcBitReader *reader) {
    HevcParseWatch watch{};
    watch.rbsp = reader->rbspStart;
    watch.length = static_cast<uint32_t>(reader->rbspEnd - reader->rbspStart);
    const bool inPlace =
        reader->rest == nullptr || reader->rest->pending >= reader->rest->pendingEnd;
    const HevcDiagnostics *diagnostics = ZQPS_diagnosticsOf(reader);
    if (diagnostics == nullptr || !inPlace) {
        // Outside a context the messages go straight out: nothing is kept.
        watch.count = ZQPS_MAX_REASONS;
        return watch;
    }
    watch.count = diagnostics->count;
    watch.failureCode = diagnostics->failure.code;
    watch.failureUnit = diagnostics->failure.unitIndex;
    return watch;
}

void ZQPS_keepSet(HevcKeptSet *kept, const HevcParseWatch &watch, const HevcBitReader *reader,
                  int32_t rc, uint32_t changeCount, uint32_t usedCount) {
    if (kept == nullptr) {
        return;
    }
    const HevcDiagnostics *diagnostics = ZQPS_diagnosticsOf(reader);
    // A full list of reasons writes over its last entry: a reason told then
    // would not show in the count.
    const bool saidNothing =
        diagnostics != nullptr && watch.count < static_cast<uint32_t>(ZQPS_MAX_REASONS) &&
        diagnostics->count == watch.count && diagnostics->failure.code == watch.failureCode &&
        diagnostics->failure.unitIndex == watch.failureUnit;
    if (rc != ZQPS_OK || !saidNothing || watch.length == 0 || watch.length > ZQPS_KEPT_SET_BYTES) {
        kept->length = 0;
        return;
    }
    std::memcpy(kept->bytes, watch.rbsp, watch.length);
    kept->length = watch.length;
    kept->changeCount = changeCount;
    kept->usedCount = usedCount;
}
