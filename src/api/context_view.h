// SPDX-License-Identifier: MIT
// A read-only view of a context's stored records, for tools that sit beside
// the library (the stream checker describes a stream from them) and link
// only its shared library: inline reads of fields, no code of the library
// called, nothing written. The records are as the last HevcParserOneFrame
// call left them and valid until the next call on the context.
#ifndef ZQPS_CONTEXT_VIEW_H
#define ZQPS_CONTEXT_VIEW_H

#include "api/parser_context.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/vps.h"

// The parameter set stored under id, or null when none was received (or id
// is out of range).
inline const HevcVps *ZQPS_viewVps(const HevcParserContext *context, int32_t id) {
    if (context == nullptr || id < 0 || id >= ZQPS_VPS_COUNT) {
        return nullptr;
    }
    const HevcVps *vps = &context->vpsTable[id];
    return vps->valid == 1 ? vps : nullptr;
}

inline const HevcSps *ZQPS_viewSps(const HevcParserContext *context, int32_t id) {
    if (context == nullptr || id < 0 || id >= ZQPS_SPS_COUNT) {
        return nullptr;
    }
    const HevcSps *sps = &context->spsTable[id];
    return sps->valid == 1 ? sps : nullptr;
}

inline const HevcPps *ZQPS_viewPps(const HevcParserContext *context, int32_t id) {
    if (context == nullptr || id < 0 || id >= ZQPS_PPS_COUNT) {
        return nullptr;
    }
    const HevcPps *pps = &context->ppsTable[id];
    return pps->valid == 1 ? pps : nullptr;
}

// The sets of the last call's picture, as its slice segment header resolved
// them; null when the call had no slice segment that got past the header and
// the picture boundary check.
inline const HevcPps *ZQPS_viewSlicePps(const HevcParserContext *context) {
    return context != nullptr && context->firstSliceSeen != 0 ? context->sliceHeader.pps : nullptr;
}

inline const HevcSps *ZQPS_viewSliceSps(const HevcParserContext *context) {
    return context != nullptr && context->firstSliceSeen != 0 ? context->sliceHeader.sps : nullptr;
}

// The SPS stored last or used by the last slice segment, or null.
inline const HevcSps *ZQPS_viewCurrentSps(const HevcParserContext *context) {
    return context != nullptr ? context->currentSps : nullptr;
}

// The CPB model of the HRD (started 0 while none runs).
inline const HevcHrdModel *ZQPS_viewHrdModel(const HevcParserContext *context) {
    return context != nullptr ? &context->hrdModel : nullptr;
}

// The VPS an SPS names, or null when it was not received.
inline const HevcVps *ZQPS_viewVpsOf(const HevcSps *sps) {
    return sps != nullptr && sps->vps != nullptr && sps->vps->valid == 1 ? sps->vps : nullptr;
}

#endif
