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
