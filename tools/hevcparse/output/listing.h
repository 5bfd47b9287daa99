// SPDX-License-Identifier: MIT
// What the text, JSON and CSV listings share: the parts of an access unit's
// record that each prints in its own notation.
#ifndef HEVCPARSE_OUTPUT_LISTING_H
#define HEVCPARSE_OUTPUT_LISTING_H

#include <cstdint>
#include <string>

#include "check/unit_report.h"
#include "input/nal_units.h"

namespace hevcparse {

std::string str(uint64_t v);

bool hasTime(const UnitReport &r, int64_t ticks);
// Seconds, 6 decimals; empty when there is no timestamp.
std::string secondsText(const UnitReport &r, int64_t ticks);

// nal_types in the text notation: TYPE, or TYPE:LAYER above the base layer.
std::string nalTypesText(const AccessUnit &u);

// What the NAL unit listing says of one NAL unit.
struct NalFields {
    const char *state = "ok"; // ok, failed, skipped, not reached
    bool isSlice = false;
    SliceStart start;
    bool sliceType = false; // the picture's slice_type and POC apply
    bool poc = false;
    bool atEnd = false; // the call ended at this unit: its result and messages go here
};
NalFields nalFields(const UnitReport &r, const NalUnit &n, int k);

} // namespace hevcparse

#endif
