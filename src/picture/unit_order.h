// SPDX-License-Identifier: MIT
// The order of the NAL units in an access unit (H.265 7.4.2.4.4), the packet
// being one access unit: conformance findings of kind
// ZQPS_FINDING_UNIT_ORDER, never failures.
//
// Only the non-VCL units of layer 0 are told to the rules: a VCL unit costs
// nothing. Whether a VCL unit came before a unit is the packet's
// firstSliceSeen; whether one comes behind it is known only at the packet
// end, so such a unit is noted here and the NAL unit headers behind it, still
// in the packet, are looked at again then. Units of the other layers are
// neither checked nor told (the library leaves them alone), but their VCL
// units count as VCL units of the access unit when the headers are looked
// at again.
//
// An end of sequence or of bitstream in front of the packet's first VCL unit
// is taken for the end of the access unit before, which a host that splits
// the stream as FFmpeg's parser does leaves at the start of the next packet:
// it is neither checked again nor does it keep an access unit delimiter
// behind it from being first.
#ifndef ZQPS_UNIT_ORDER_H
#define ZQPS_UNIT_ORDER_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcUnitOrder {
    // The first unit of the packet whose place only the units behind it
    // decide (one that may not follow the last VCL unit, an end of sequence,
    // an end of bitstream), seen behind a slice segment, with its index;
    // null when there is none. Cleared where a packet ends (at its end, or
    // where a unit fails), so that none is left at the next packet's start.
    const uint8_t *pending;
    int32_t pendingIndex;
    uint8_t pendingAfterVcl; // whether a slice segment came before it
};

inline void ZQPS_beginUnitOrder(HevcUnitOrder *order) {
    order->pending = nullptr;
}

// A non-VCL unit of layer 0 of type nalUnitType, the one diagnostics names
// (its index and header in the packet); afterVcl tells whether a slice
// segment of the packet came before it. Returns the findings recorded now.
int32_t ZQPS_orderNonVclUnit(HevcUnitOrder *order, HevcDiagnostics *diagnostics,
                             uint8_t nalUnitType, bool afterVcl);

// At the end of a packet that ends at packetEnd, with a unit noted: the
// rules that the units behind it decide. The findings name their units.
// Returns their number.
ZQPS_COLD int32_t ZQPS_finishUnitOrder(HevcUnitOrder *order, HevcDiagnostics *diagnostics,
                                       const uint8_t *packetEnd);

#endif
