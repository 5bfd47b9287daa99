// SPDX-License-Identifier: MIT
#include "output/listing.h"

#include <cstdio>

namespace hevcparse {

namespace {

// The entry of *r.nals the call ended at: the failing one, or the last.
int endNal(const UnitReport &r) {
    if (r.verdict == Verdict::Ok) {
        return r.nals == nullptr ? -1 : static_cast<int>(r.nals->size()) - 1;
    }
    return r.failingNal;
}

} // namespace

std::string str(uint64_t v) {
    return std::to_string(v);
}

bool hasTime(const UnitReport &r, int64_t ticks) {
    return r.container != nullptr && ticks != kNoTimestamp;
}

// Seconds, 6 decimals; empty when there is no timestamp.
std::string secondsText(const UnitReport &r, int64_t ticks) {
    if (!hasTime(r, ticks)) {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", ticksToSeconds(*r.container, ticks));
    return text;
}

// nal_types in the text notation: TYPE, or TYPE:LAYER above the base layer.
std::string nalTypesText(const AccessUnit &u) {
    std::string nal;
    for (size_t i = 0; i < u.nalTypes.size(); ++i) {
        nal += (i ? "," : "") + std::to_string(u.nalTypes[i]);
        if (u.nalLayers[i] != 0) {
            nal += ":" + std::to_string(u.nalLayers[i]);
        }
    }
    return nal;
}

NalFields nalFields(const UnitReport &r, const NalUnit &n, int k) {
    NalFields v;
    const int end = endNal(r);
    if (r.verdict != Verdict::Ok && k == r.failingNal) {
        v.state = r.verdict == Verdict::Skipped ? "skipped" : "failed";
    } else if (r.verdict != Verdict::Ok && k > r.failingNal) {
        v.state = "not reached";
    }
    v.atEnd = k == end;
    v.isSlice = isSliceSegmentType(n.type);
    if (v.isSlice) {
        v.start = readSliceStart(r.unit->data + n.offset, n.length);
        const bool reached = k <= end;
        v.sliceType = reached && n.layer == 0 && r.sliceTypeWritten;
        v.poc = reached && n.layer == 0 && r.pocWritten;
    }
    return v;
}

} // namespace hevcparse
