// SPDX-License-Identifier: MIT
// The parser context: every piece of state of one parser instance.
#ifndef ZQPS_PARSER_CONTEXT_H
#define ZQPS_PARSER_CONTEXT_H

#include <cstdint>

#include "ZqHevcParser.h"
#include "bitstream/bit_reader.h"
#include "bitstream/nal_buffer.h"
#include "common/aligned_memory.h"
#include "common/diagnostics.h"
#include "common/hevc_limits.h"
#include "common/result.h"
#include "paramsets/param_set_tables.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/vps.h"
#include "picture/frame_boundary.h"
#include "picture/hrd_model.h"
#include "picture/pic_slots.h"
#include "picture/sequence.h"
#include "picture/unit_order.h"
#include "slice/slice_header.h"

// A parameter set's slot whose level and profile checks gave no finding: the
// changeCount of the slot, of the set it reads and of the set that one reads
// (an SPS's VPS; a PPS's SPS and its VPS) at the check, and whether it holds.
struct HevcCleanCheck {
    uint32_t own;
    uint32_t parent;
    uint32_t grandparent;
    uint8_t clean;
};

struct HevcParserContext {
    HevcPicSlot *picSlots; // the picture table, ZQPS_PIC_SLOT_COUNT slots in a block of its own
    // NAL unit header of the unit being handled.
    uint8_t forbidden_zero_bit;
    uint8_t nal_unit_type;
    uint8_t nuh_layer_id;
    uint8_t TemporalId; // nuh_temporal_id_plus1 - 1, 255 when the element is 0
    uint8_t nuh_temporal_id_plus1;
    HevcSliceHeader sliceHeader;
    const HevcSps *currentSps; // the SPS stored last or used by the last slice segment
    HevcVps vpsTable[ZQPS_VPS_COUNT];
    HevcSps spsTable[ZQPS_SPS_COUNT];
    HevcPps ppsTable[ZQPS_PPS_COUNT];
    // The RBSP bytes of the sets stored soundly, slot by slot: a set sent
    // again as it was (an encoder that repeats them in every access unit) is
    // compared, not parsed again.
    HevcKeptSet vpsKept[ZQPS_VPS_COUNT];
    HevcKeptSet spsKept[ZQPS_SPS_COUNT];
    HevcKeptSet ppsKept[ZQPS_PPS_COUNT];
    HevcNalBuffer nal; // the NAL buffer (bitstream/nal_buffer.h)
    HevcBitReader bitReader;
    HevcBitReaderRest bitReaderRest; // its diagnostics are the context's, from its opening
    int32_t nalLength; // the bytes of the unit copied, then those of its RBSP payload in place
    // The packet length up to which no growth is announced (hevc_limits.h,
    // ZQPS_INITIAL_NAL_CAPACITY), apart from the real length of the NAL
    // buffer's block (nal.room).
    uint32_t nalCapacity;
    HevcUnitBounds unitBounds[ZQPS_UNIT_BOUNDS_KEPT]; // the packet's first units, as split
    // The slots whose level and profile checks found nothing, as they and the
    // sets they read were then: a set sent again unchanged needs no check.
    HevcCleanCheck spsChecked[ZQPS_SPS_COUNT];
    HevcCleanCheck ppsChecked[ZQPS_PPS_COUNT];
    uint8_t firstSliceSeen;
    uint32_t laterSliceSegments; // the slice segments of the picture behind its first
    // A packet longer than ~auEndNot gets the checks of an access unit's end
    // (the size bound, the CPB model), as the last picture's SPS keeps it
    // (HevcSpsVuiInfo::auEndNot; 0: none).
    uint32_t auEndNot;
    HevcFirstSliceInfo firstSlice;
    HevcSequenceInfo sequence;
    // Set by the packet splitter: the number of leading bytes of the unit in
    // which its copy saw no two zero bytes in a row. Emulation prevention
    // removal would change nothing there and starts behind them. Cleared by
    // the NAL unit decoder for every unit.
    uint32_t nalCleanPrefix;
    // Set by the packet splitter for a slice segment whose unit it copied
    // only in part: the unit's bytes behind those copied, still in the
    // packet. Null otherwise; cleared by the NAL unit decoder for every unit.
    const uint8_t *nalRest;
    const uint8_t *nalRestEnd;
    // The reasons of the last call, and where its messages go: the host's
    // sink, or standard output when it set none.
    HevcDiagnostics diagnostics;
    HevcParserMessageSink messageSink;
    void *messageSinkUser;
    HevcUnitOrder unitOrder; // the packet's NAL unit order (picture/unit_order.h)
    HevcHrdSei hrdSei;       // the buffering period and picture timing of the access unit
    HevcHrdModel hrdModel;   // the CPB of the HRD (picture/hrd_model.h)
};

// Zero-filled block from the heap, released with free(); null (with a
// message) when the heap has none.
void *ZQPS_allocZeroed(int32_t size);

// The context's parameter set tables, as the parsers take them.
inline HevcParamSetTables ZQPS_paramSetTables(HevcParserContext *context) {
    return HevcParamSetTables{context->vpsTable, context->spsTable, context->ppsTable,
                              context->vpsKept,  context->spsKept,  context->ppsKept};
}

// Decodes the NAL unit in the context's buffer and dispatches it by type; a
// host result code. The unit is as nalLength, nalCleanPrefix, nalRest and
// nalRestEnd tell.
int32_t ZQPS_decodeNalUnit(HevcParserContext *context, HevcParserFrameInfo *frameInfo);

// A unit as the packet splitter took it into the NAL buffer: the bytes
// copied (-1: none, the buffer could not grow for it), how many leading
// bytes of them hold no two zero bytes in a row, and for a slice segment
// copied only in part the bytes behind those copied, still in the packet
// (an empty range or null otherwise).
struct HevcTakenUnit {
    int32_t length;
    uint32_t cleanPrefix;
    const uint8_t *rest;
    const uint8_t *restEnd;
};

// ZQPS_decodeNalUnit for a unit that the packet splitter hands on directly,
// without the context's fields that tell it.
int32_t ZQPS_decodeTakenUnit(HevcParserContext *context, HevcParserFrameInfo *frameInfo,
                             const HevcTakenUnit &unit);

// Prints, or hands to the message sink, the reasons recorded since the last
// delivery; unitResult is the host code of the unit they belong to.
ZQPS_COLD void ZQPS_deliverReasons(HevcParserContext *context, int32_t unitResult);

// Ends a call with the failure result: the reason of the unit that failed
// (as its checks recorded it) with the "Parse error!" message, delivered
// with everything before it. Returns result.
ZQPS_COLD int32_t ZQPS_failCall(HevcParserContext *context, int32_t result);

// Whether a sound packet of length bytes has checks due at its end: order
// rules its last units decide, the access unit size bound (the packet's
// length is above the sum of its NAL units' bytes, so only a packet above
// the bound is summed), the CPB model.
inline bool ZQPS_accessUnitEndDue(const HevcParserContext *context, uint32_t length) {
    return context->unitOrder.pending != nullptr || length > ~context->auEndNot;
}

// The findings of a sound packet [packetStart, packetEnd) that its end
// decides, delivered with its reasons.
// unitCount is the packet's number of units, the first of them in
// context->unitBounds.
ZQPS_COLD void ZQPS_finishAccessUnit(HevcParserContext *context, const uint8_t *packetStart,
                                     const uint8_t *packetEnd, uint32_t unitCount,
                                     HevcParserFrameInfo *frameInfo);

// A packet that failed: what its end would have settled starts afresh.
void ZQPS_abandonAccessUnit(HevcParserContext *context);

// The host's code for an internal result of a unit of type nalUnitType: the
// one place where the two meet.
int32_t ZQPS_hostResult(int32_t result, uint8_t nalUnitType);

#endif
