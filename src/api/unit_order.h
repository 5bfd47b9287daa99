// The order of the NAL units of an access unit (H.265 7.4.2.4.4), as
// conformance findings: an access unit delimiter first; parameter sets and
// prefix SEI not behind the last VCL unit; suffix SEI not ahead of the
// first; nothing but an end of bitstream behind an end of sequence, nothing
// behind an end of bitstream. Only the units other than slice segments are
// looked at, so that a picture's slices cost nothing more.
#ifndef ZQPS_UNIT_ORDER_H
#define ZQPS_UNIT_ORDER_H

#include <cstdint>

#include "bitstream/nal_unit_types.h"
#include "common/diagnostics.h"

struct HevcParserContext;

// What one packet has shown so far; reset at every call.
struct HevcUnitOrder {
    int32_t behindVclUnit; // a parameter set or prefix SEI behind a VCL unit, -1 when none
    int32_t endUnit;       // the end of sequence or bitstream, -1 when none
    uint8_t behindVclType;
    uint8_t endType;
    uint8_t otherSeen;             // a unit other than a slice segment has come (empty units aside)
    const uint8_t *behindVclBegin; // where that unit lies in the packet
    uint32_t sliceAtBehind;        // the tile-scan place of the latest slice segment then
};

inline void ZQPS_beginUnitOrder(HevcUnitOrder *order) {
    order->behindVclUnit = -1;
    order->endUnit = -1;
    order->otherSeen = 0;
}

// The unit out of order, or marked for the packet's end (out of line).
bool ZQPS_noteUnitOrder(HevcParserContext *context, uint8_t nalUnitType, bool first);

// Parameter sets and prefix SEI: the units that may not stand behind the
// last VCL unit.
inline bool ZQPS_isPrefixUnit(uint8_t type) {
    return (type >= ZQPS_NAL_VPS && type <= ZQPS_NAL_PPS) || type == ZQPS_NAL_PREFIX_SEI;
}

// A base-layer unit other than a slice segment, of type nalUnitType; true
// when it makes a finding. vclSeen: a slice segment of the packet has come.
// Units in their place take the inline path.
inline bool ZQPS_checkUnitOrder(HevcUnitOrder *order, uint8_t type, bool vclSeen,
                                HevcParserContext *context) {
    const bool first = order->otherSeen == 0 && !vclSeen;
    order->otherSeen = 1;
    const bool special = order->endUnit >= 0 || (type == ZQPS_NAL_AUD && !first) ||
                         (type == ZQPS_NAL_SUFFIX_SEI && !vclSeen) ||
                         (vclSeen && ZQPS_isPrefixUnit(type)) || type == ZQPS_NAL_EOS ||
                         type == ZQPS_NAL_EOB;
    return ZQPS_UNLIKELY(special) && ZQPS_noteUnitOrder(context, type, first);
}

// At the end of a packet that parsed: a parameter set or prefix SEI that
// no VCL unit followed. True when it makes a finding.
bool ZQPS_finishUnitOrder(HevcParserContext *context);

#endif
