// SPDX-License-Identifier: MIT
// HevcParserOneFrame: splits one packet into NAL units at start codes and
// hands each unit to the NAL unit decoder.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "api/parser_context.h"
#include "bitstream/nal_unit_types.h"
#include "bitstream/start_code.h"
#include "paramsets/level_limits.h"

namespace {

// Whether the unit that begins at begin is a slice segment, by the
// nal_unit_type in its first byte (a unit of length 0 begins on the zero
// bytes of the next start code and counts as one: taking it in part takes it
// whole).
bool isSliceSegmentUnit(const uint8_t *begin, const uint8_t *packetEnd) {
    return begin < packetEnd && ZQPS_isSliceSegment(static_cast<uint8_t>((begin[0] >> 1) & 0x3F));
}

// The longest unit of the packet [data, packetEnd) that is copied whole (a
// slice segment only in part, far shorter than the NAL buffer's first block).
ZQPS_COLD uint64_t longestWholeUnit(const uint8_t *data, const uint8_t *packetEnd) {
    uint64_t longest = 0;
    for (const uint8_t *begin = ZQPS_findUnitStart(data, packetEnd); begin != nullptr;) {
        const uint8_t *end = ZQPS_findUnitEnd(begin, packetEnd);
        if (!isSliceSegmentUnit(begin, packetEnd) && static_cast<uint64_t>(end - begin) > longest) {
            longest = static_cast<uint64_t>(end - begin);
        }
        begin = ZQPS_findUnitStart(end, packetEnd);
    }
    return longest;
}

// A packet longer than any before (as nalCapacity tells): announced, and the
// NAL buffer made long enough for the longest unit it copies whole. The new
// block is obtained before the old one is released, so a refusal keeps the
// context usable.
ZQPS_COLD int32_t growNalBuffer(HevcParserContext *context, const uint8_t *data, uint32_t length) {
    HevcDiagnostics *diagnostics = &context->diagnostics;
    ZQPS_noUnitDiagnostics(diagnostics);
    ZQPS_COLD_CALL(ZQPS_message(
        diagnostics,
        ZQPS_reasonValue(ZQPS_OK, ZQPS_element("packet length"), length,
                         "the NAL buffer grows for the packet", nullptr),
        "[HevcParse]:the malloc buffer is less than current size , \t\t\t   need larger "
        "buffer in the lib\xA3\xAC"
        "it will now realloc"));
    // A length this large is refused before any byte of the packet is read.
    const bool grown = length <= static_cast<uint32_t>(INT32_MAX) - ZQPS_NAL_BUFFER_SLACK &&
                       ZQPS_makeNalRoom(&context->nal, longestWholeUnit(data, data + length), 0);
    if (!grown) {
        ZQPS_appendReason(diagnostics,
                          ZQPS_reasonValue(HEVCPARSER_ERR_NAL_TOO_BIG,
                                           ZQPS_element("packet length"), length,
                                           "no memory for a NAL buffer this long", nullptr),
                          nullptr);
        ZQPS_deliverReasons(context, HEVCPARSER_ERR_NAL_TOO_BIG);
        return HEVCPARSER_ERR_NAL_TOO_BIG;
    }
    context->nalCapacity = length + ZQPS_NAL_BUFFER_SLACK;
    return HEVCPARSER_OK;
}

// A unit longer than the NAL buffer had room for: its end searched, the
// buffer grown for it, the unit copied again whole. Returns its end. When the
// heap refuses, the buffer is marked refused and the unit's length is -1
// (the NAL unit decoder fails it).
ZQPS_COLD const uint8_t *takeLongUnit(HevcParserContext *context, const uint8_t *begin,
                                      const uint8_t *packetEnd, HevcTakenUnit *unit) {
    const uint8_t *end = ZQPS_findUnitEnd(begin, packetEnd);
    const auto length = static_cast<uint64_t>(end - begin);
    *unit = HevcTakenUnit{-1, 0, nullptr, nullptr};
    if (!ZQPS_makeNalRoom(&context->nal, length, 0)) {
        context->nal.refused = 1;
        context->nal.refusedBytes = length;
        return end;
    }
    ZQPS_copyUnit(context->nal.data, begin, packetEnd, &unit->cleanPrefix);
    unit->length = static_cast<int32_t>(length);
    return end;
}

// The unit copied whole into the NAL buffer, while its end is searched: one
// pass over its bytes, writing the unit and nothing behind it, and no further
// than the buffer's block reaches; a unit that reaches there is taken by
// takeLongUnit. Returns the unit's end.
const uint8_t *takeUnit(HevcParserContext *context, const uint8_t *begin, const uint8_t *packetEnd,
                        HevcTakenUnit *unit) {
    uint32_t cleanPrefix = 0;
    const uint8_t *limit = packetEnd - begin > static_cast<ptrdiff_t>(context->nal.room)
                               ? begin + context->nal.room
                               : packetEnd;
    const uint8_t *end = ZQPS_copyUnit(context->nal.data, begin, limit, &cleanPrefix);
    if (ZQPS_UNLIKELY(end == limit && limit != packetEnd)) {
        return takeLongUnit(context, begin, packetEnd, unit);
    }
    *unit = HevcTakenUnit{static_cast<int32_t>(end - begin), cleanPrefix, nullptr, nullptr};
    return end;
}

// A slice segment: its end is searched without a copy, and only the bytes
// that hold its header, as far as ZQPS_SLICE_PREFIX_BYTES tells, are copied;
// the rest stays in the packet for the bit reader to take in should the
// header reach into it. The copy ends behind a byte that is not 0x00, so that
// no emulation prevention pattern spans the two parts. Returns the unit's
// end.
const uint8_t *takeSliceSegmentUnit(HevcParserContext *context, const uint8_t *begin,
                                    const uint8_t *packetEnd, HevcTakenUnit *unit) {
    uint32_t cleanPrefix = 0;
    const uint8_t *end = ZQPS_findUnitEndClean(begin, packetEnd, &cleanPrefix);
    const uint8_t *copied = end;
    if (end - begin > static_cast<ptrdiff_t>(2u + ZQPS_SLICE_PREFIX_BYTES)) {
        copied = begin + 2u + ZQPS_SLICE_PREFIX_BYTES;
        while (copied < end && copied[-1] == 0x00) {
            ++copied;
        }
    }
    constexpr size_t kPrefix = 2u + ZQPS_SLICE_PREFIX_BYTES;
    if (static_cast<size_t>(copied - begin) == kPrefix) {
        std::memcpy(context->nal.data, begin, kPrefix); // the usual length, copied inline
    } else {
        std::memcpy(context->nal.data, begin, static_cast<size_t>(copied - begin));
    }
    // The rest [copied, end) is empty when the whole unit is copied.
    *unit = HevcTakenUnit{static_cast<int32_t>(copied - begin), cleanPrefix, copied, end};
    return end;
}

// The units behind a failing one are not parsed, but an end of sequence
// among them still ends its coded video sequence: the picture after it
// begins a new one whether or not the picture before it was sound. Only a
// sound header counts (nal_unit_type 36, layer 0, TemporalId 0).
ZQPS_COLD void endSequenceBehindFailure(HevcParserContext *context, const uint8_t *from,
                                        const uint8_t *packetEnd) {
    for (const uint8_t *begin = ZQPS_findUnitStart(from, packetEnd); begin != nullptr;
         begin = ZQPS_findUnitStart(ZQPS_findUnitEnd(begin, packetEnd), packetEnd)) {
        if (packetEnd - begin >= 2 && begin[0] == (ZQPS_NAL_EOS << 1) && begin[1] == 1) {
            ZQPS_endOfSequence(&context->sequence);
        }
    }
}

// One access unit through the CPB model of its SPS's HRD, with the
// buffering period and picture timing its SEI units gave; the findings'
// number. For the NAL HRD the access unit's bits are every byte of the
// packet (a Type II bitstream: the byte stream, start codes included) but
// those of other layers; for the VCL HRD those of its VCL and filler data
// units (Type I, C.1).
int32_t modelCpb(HevcParserContext *context, const HevcSps *sps, const HevcPacketBytes &bytes,
                 uint64_t length) {
    HevcHrdSei *sei = &context->hrdSei;
    HevcHrdAccessUnit au{};
    au.sps = &sps->vui.hrd;
    au.nalBits = 8u * (length - bytes.otherLayers);
    au.vclBits = 8u * bytes.baseLayerVcl;
    au.irap = ZQPS_isIrap(context->firstSlice.nal_unit_type) ? 1 : 0;
    au.bufferingPeriod = sei->hasBufferingPeriod != 0 ? &sei->bufferingPeriod : nullptr;
    au.picTiming = sei->hasPicTiming != 0 ? &sei->picTiming : nullptr;
    // Reasons of the access unit as a whole: no unit of its own.
    ZQPS_beginUnitDiagnostics(&context->diagnostics, -1, nullptr);
    context->diagnostics.unitType = -1;
    const int32_t findings = ZQPS_hrdAccessUnit(&context->hrdModel, au, &context->diagnostics);
    sei->hasBufferingPeriod = 0;
    sei->hasPicTiming = 0;
    return findings;
}

// The findings of a sound packet that its end decides: the order rules that
// the units behind a noted one settle, and the access unit size bound of
// its picture's SPS (a packet above it is summed exactly). Delivered with
// the packet's reasons.
} // namespace

void ZQPS_finishAccessUnit(HevcParserContext *context, const uint8_t *packetStart,
                           const uint8_t *packetEnd, uint32_t unitCount,
                           HevcParserFrameInfo *frameInfo) {
    const auto length = static_cast<uint32_t>(packetEnd - packetStart);
    int32_t findings = 0;
    if (context->unitOrder.pending != nullptr) {
        findings += ZQPS_finishUnitOrder(&context->unitOrder, &context->diagnostics, packetEnd);
    }
    const HevcSps *sps = context->currentSps;
    const bool picture = context->firstSliceSeen != 0 && sps != nullptr;
    const bool sizeBound = picture && length > ~sps->vui.levelBounds.auBytesNot;
    const bool cpb = picture && sps->vui.auEndNot == ~0u;
    if (sizeBound || cpb) {
        // What the units weigh, from their bounds as the split found them.
        const HevcPacketBytes bytes =
            unitCount <= ZQPS_UNIT_BOUNDS_KEPT
                ? ZQPS_weighUnits(context->unitBounds, unitCount, packetStart)
                : ZQPS_packetBytes(packetStart, packetEnd);
        if (sizeBound) {
            findings += ZQPS_checkAccessUnitSize(&context->diagnostics, sps, bytes);
        }
        if (cpb) {
            findings += modelCpb(context, sps, bytes, length);
        }
    }
    if (findings != 0) {
        frameInfo->flags |= HEVCPARSER_FLAG_CONFORMANCE;
        ZQPS_deliverReasons(context, HEVCPARSER_OK);
    }
}

void ZQPS_abandonAccessUnit(HevcParserContext *context) {
    ZQPS_beginUnitOrder(&context->unitOrder); // the next packet's, lazily
    // The CPB cannot be modelled across access units it did not see: the
    // model starts again at the next buffering period.
    context->hrdModel.started = 0;
    context->hrdSei.hasBufferingPeriod = 0;
    context->hrdSei.hasPicTiming = 0;
}

namespace {} // namespace

extern "C" int32_t HevcParserOneFrame(HevcParserContext *context, HevcParserPacket *packet,
                                      HevcParserFrameInfo *frameInfo) {
    // Null arguments end the call before anything is touched or printed: no
    // context or no record to write, as HevcParserClose answers a null
    // context; no packet, or no bytes behind a length, is no start code.
    if (context == nullptr || frameInfo == nullptr) {
        return HEVCPARSER_ERR_SPS_NAL;
    }
    HevcDiagnostics *diagnostics = &context->diagnostics;
    ZQPS_beginCallDiagnostics(diagnostics, packet != nullptr ? packet->data : nullptr);
    if (packet == nullptr || (packet->data == nullptr && packet->length != 0)) {
        ZQPS_noUnitDiagnostics(diagnostics);
        ZQPS_appendReason(
            diagnostics,
            ZQPS_reason(HEVCPARSER_ERR_NO_START_CODE, ZQPS_element(nullptr),
                        packet == nullptr ? "no packet record" : "packet data is null", nullptr),
            nullptr);
        ZQPS_deliverReasons(context, HEVCPARSER_ERR_NO_START_CODE);
        return HEVCPARSER_ERR_NO_START_CODE;
    }
    frameInfo->flags = 0;
    context->firstSliceSeen = 0;

    const uint32_t length = packet->length;
    if (context->nalCapacity < length) {
        const int32_t rc = growNalBuffer(context, packet->data, length);
        if (rc != HEVCPARSER_OK) {
            return rc;
        }
    }

    const uint8_t *const packetEnd = packet->data + length;
    const uint8_t *begin = ZQPS_findUnitStart(packet->data, packetEnd);
    if (begin == nullptr) {
        ZQPS_noUnitDiagnostics(diagnostics);
        const HevcReasonRecord reason =
            ZQPS_reason(HEVCPARSER_ERR_NO_START_CODE, ZQPS_element(nullptr),
                        "no start code prefix (0x000001) in the packet", "B.2");
        ZQPS_COLD_CALL(
            ZQPS_message(diagnostics, reason,
                         "[HevcParse]:do not find any start prefix with 0x000001, check the stream "
                         "file"));
        ZQPS_COLD_CALL(ZQPS_message(diagnostics, reason, "[HevcParse]:The Stream is error!\n"));
        ZQPS_deliverReasons(context, HEVCPARSER_ERR_NO_START_CODE);
        return HEVCPARSER_ERR_NO_START_CODE;
    }
    for (int32_t unitIndex = 0;; ++unitIndex) {
        ZQPS_beginUnitDiagnostics(diagnostics, unitIndex, begin);
        HevcTakenUnit unit;
        const uint8_t *end = isSliceSegmentUnit(begin, packetEnd)
                                 ? takeSliceSegmentUnit(context, begin, packetEnd, &unit)
                                 : takeUnit(context, begin, packetEnd, &unit);
        packet->data = end;
        // Kept for what the units weigh at the access unit's end; a packet of
        // more units than are kept is searched again there.
        context->unitBounds[static_cast<uint32_t>(unitIndex) % ZQPS_UNIT_BOUNDS_KEPT] =
            HevcUnitBounds{begin, end};
        const int32_t rc = ZQPS_decodeTakenUnit(context, frameInfo, unit);
        if (rc < 0) {
            ZQPS_abandonAccessUnit(context);
            if (end != packetEnd) {
                endSequenceBehindFailure(context, end, packetEnd);
            }
            return ZQPS_failCall(context, rc);
        }
        if (diagnostics->delivered != diagnostics->count) {
            ZQPS_deliverReasons(context, HEVCPARSER_OK);
        }
        if (end == packetEnd) {
            if (ZQPS_UNLIKELY(ZQPS_accessUnitEndDue(context, length))) {
                ZQPS_finishAccessUnit(context, packetEnd - length, packetEnd,
                                      static_cast<uint32_t>(unitIndex) + 1u, frameInfo);
            }
            return HEVCPARSER_OK;
        }
        // end is the first zero byte of the start code that ended the unit.
        begin = ZQPS_findUnitStart(end, packetEnd);
    }
}
