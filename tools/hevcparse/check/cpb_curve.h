// SPDX-License-Identifier: MIT
// The fullness curve of the CPB of the HRD as the library models it: after
// each call, the access units whose fullness has become known (the bits in
// the CPB just before and just after their removal are known once the
// arrivals up to their removal are), by the checker's access unit index.
#ifndef HEVCPARSE_CHECK_CPB_CURVE_H
#define HEVCPARSE_CHECK_CPB_CURVE_H

#include <cstdint>
#include <vector>

#include "ZqHevcParser.h"

namespace hevcparse {

struct CpbPoint {
    uint64_t au = 0;    // the checker's access unit index
    double before = 0;  // bits in the CPB just before its removal
    double after = 0;   // just after it
    double cpbSize = 0; // CpbSize of the schedule modelled
    bool vcl = false;   // the VCL HRD's (the stream has no NAL HRD)
};

// What the curve carries from call to call.
struct CpbTracker {
    std::vector<uint64_t> auOfModel; // the checker's index of each access unit modelled
    uint32_t resolved = 0;           // the model's access units handed out so far
    std::vector<CpbPoint> points;    // of the last call
};

// After the call on access unit au: the points that became known, in
// tracker.points.
void trackCpb(CpbTracker &tracker, const HevcParserContext *parser, uint64_t au);

// At the stream's end: the points of the access units still in the CPB
// (nothing arrives behind the last one), in tracker.points.
void finishCpb(CpbTracker &tracker, const HevcParserContext *parser);

} // namespace hevcparse

#endif
