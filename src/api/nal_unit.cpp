// SPDX-License-Identifier: MIT
// ZQPS_decodeNalUnit: the NAL unit header (H.265 clause 7.3.1.2), emulation
// prevention removal (clause 7.4.2), and the dispatch by nal_unit_type.
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "api/parser_context.h"
#include "bitstream/emulation_prevention.h"
#include "bitstream/nal_unit_types.h"
#include "paramsets/level_limits.h"
#include "paramsets/profile_limits.h"
#include "picture/unit_order.h"
#include "sei/sei_rbsp.h"

namespace {

// TemporalId constraints of H.265 clause 7.4.2.2 that the parser enforces,
// for the units of every layer: TSA pictures never have TemporalId 0, and
// STSA pictures only in the base layer (from the second edition on, an STSA
// picture above layer 0 may have TemporalId 0). A header is refused as well
// for forbidden_zero_bit 1 or nuh_temporal_id_plus1 0.
constexpr bool isHeaderRefused(uint32_t forbiddenZeroBit, uint32_t type, bool baseLayer,
                               uint32_t tidPlus1) {
    if (forbiddenZeroBit != 0 || tidPlus1 == 0) {
        return true;
    }
    const bool tidZero = tidPlus1 == 1;
    if (type == ZQPS_NAL_TSA_N || type == ZQPS_NAL_TSA_R) {
        return tidZero;
    }
    if (type == ZQPS_NAL_STSA_N || type == ZQPS_NAL_STSA_R) {
        return tidZero && baseLayer;
    }
    const bool mustBeZero = (type >= ZQPS_NAL_BLA_W_LP && type <= ZQPS_NAL_RSV_IRAP_23) ||
                            type == ZQPS_NAL_VPS || type == ZQPS_NAL_SPS ||
                            (type >= ZQPS_NAL_AUD && type <= ZQPS_NAL_FD);
    return mustBeZero && !tidZero;
}

// Where the k-th of the header fields from forbidden_zero_bit on lies in a
// word stored over them.
constexpr uint32_t headerField(uint32_t value, uint32_t k) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return (value & 0xFFu) << (8u * (3u - k));
#else
    return (value & 0xFFu) << (8u * k);
#endif
}

// The NAL unit header by its two bytes: forbidden_zero_bit, nal_unit_type,
// nuh_layer_id and TemporalId as one word, the bits of each byte or-ed
// together; and by the first byte, whether the header is refused, one bit
// for each nuh_temporal_id_plus1 in the base layer (bits 0 to 7) and above
// it (bits 8 to 15).
struct HevcHeaderTables {
    uint32_t fieldsOfFirst[256];
    uint32_t fieldsOfSecond[256];
    uint16_t refusedOfFirst[256];
};

constexpr HevcHeaderTables makeHeaderTables() {
    HevcHeaderTables tables{};
    for (uint32_t b = 0; b < 256u; ++b) {
        const uint32_t type = (b >> 1) & 0x3Fu;
        tables.fieldsOfFirst[b] =
            headerField(b >> 7, 0) | headerField(type, 1) | headerField((b & 1u) << 5, 2);
        tables.fieldsOfSecond[b] = headerField(b >> 3, 2) | headerField((b & 7u) - 1u, 3);
        uint32_t refused = 0;
        for (uint32_t tidPlus1 = 0; tidPlus1 < 8u; ++tidPlus1) {
            refused |= (isHeaderRefused(b >> 7, type, true, tidPlus1) ? 1u : 0u) << tidPlus1;
            refused |= (isHeaderRefused(b >> 7, type, false, tidPlus1) ? 1u : 0u)
                       << (8u + tidPlus1);
        }
        tables.refusedOfFirst[b] = static_cast<uint16_t>(refused);
    }
    return tables;
}

constexpr HevcHeaderTables kHeaderTables = makeHeaderTables();

static_assert(offsetof(HevcParserContext, nal_unit_type) ==
                      offsetof(HevcParserContext, forbidden_zero_bit) + 1 &&
                  offsetof(HevcParserContext, nuh_layer_id) ==
                      offsetof(HevcParserContext, forbidden_zero_bit) + 2 &&
                  offsetof(HevcParserContext, TemporalId) ==
                      offsetof(HevcParserContext, forbidden_zero_bit) + 3,
              "the header fields are stored as one word");

// The unit's header into the context; whether it is refused, and whether it
// is of a layer above the base layer.
struct HevcHeaderRead {
    bool refused;
    bool upperLayer;
};

HevcHeaderRead readNalUnitHeader(HevcParserContext *context, uint8_t b0, uint8_t b1) {
    const uint32_t fields = kHeaderTables.fieldsOfFirst[b0] | kHeaderTables.fieldsOfSecond[b1];
    std::memcpy(reinterpret_cast<unsigned char *>(context) +
                    offsetof(HevcParserContext, forbidden_zero_bit),
                &fields, sizeof fields);
    const auto tidPlus1 = static_cast<uint32_t>(b1 & 7u);
    context->nuh_temporal_id_plus1 = static_cast<uint8_t>(tidPlus1);
    const bool upperLayer = ((b0 & 1u) | (b1 >> 3)) != 0;
    const uint32_t bit = (upperLayer ? 8u : 0u) + tidPlus1;
    return HevcHeaderRead{((kHeaderTables.refusedOfFirst[b0] >> bit) & 1u) != 0, upperLayer};
}

// Which rule of the NAL unit header a refused header breaks.
HevcReasonRecord headerRefusal(const HevcParserContext *context) {
    const char *clause = "7.4.2.2";
    if (context->forbidden_zero_bit != 0) {
        return ZQPS_reasonRange(ZQPS_ERR_NAL_HEADER, ZQPS_element("forbidden_zero_bit"), 1, 0, 0,
                                clause);
    }
    if (context->nuh_temporal_id_plus1 == 0) {
        return ZQPS_reasonRange(ZQPS_ERR_NAL_HEADER, ZQPS_element("nuh_temporal_id_plus1"), 0, 1, 7,
                                clause);
    }
    if (context->TemporalId == 0) {
        return ZQPS_reasonValue(
            ZQPS_ERR_NAL_HEADER, ZQPS_element("TemporalId"), 0,
            "a TSA picture, or an STSA picture of the base layer, with TemporalId 0", clause);
    }
    return ZQPS_reasonValue(ZQPS_ERR_NAL_HEADER, ZQPS_element("TemporalId"), context->TemporalId,
                            "an IRAP picture, parameter set or delimiter with TemporalId above 0",
                            clause);
}

// Cropped picture size of the SPS just stored. A record whose
// chroma_format_idc failed its check leaves the host's size alone.
void reportPictureSize(const HevcSps *sps, HevcParserFrameInfo *frameInfo) {
    if (sps->chroma_format_idc > 3) {
        return;
    }
    const uint32_t subWidthC = ZQPS_SUB_WIDTH_C[sps->chroma_format_idc];
    const uint32_t subHeightC = ZQPS_SUB_HEIGHT_C[sps->chroma_format_idc];
    // Wraparound arithmetic: the offsets are ue(v) values as decoded.
    const auto horizontal = static_cast<uint32_t>(sps->conf_win_left_offset) +
                            static_cast<uint32_t>(sps->conf_win_right_offset);
    const auto vertical = static_cast<uint32_t>(sps->conf_win_top_offset) +
                          static_cast<uint32_t>(sps->conf_win_bottom_offset);
    frameInfo->width =
        static_cast<int32_t>(sps->pic_width_in_luma_samples - subWidthC * horizontal);
    frameInfo->height =
        static_cast<int32_t>(sps->pic_height_in_luma_samples - subHeightC * vertical);
}

// Emulation prevention removal over the payload behind the two header bytes.
// The splitter's copy has told how many leading bytes of the unit hold no two
// zero bytes in a row: no byte is dropped there, and at their end the count
// of zero bytes cannot reach 2 before a non-zero byte, so the removal may
// start there as well as at the payload's first byte.
int32_t removeEmulationPrevention(uint8_t *buffer, int32_t length, uint32_t clean) {
    int32_t start = 2;
    if (clean > 2u) {
        start = clean < static_cast<uint32_t>(length) ? static_cast<int32_t>(clean) : length;
    }
    return (start - 2) + ZQPS_removeEmulationPrevention(buffer + start, length - start);
}

// The unit whose bytes the NAL buffer could not grow for (the heap refused
// nal.refusedBytes): it fails, and the mark is cleared.
ZQPS_COLD int32_t failRefusedRoom(HevcParserContext *context) {
    context->nal.refused = 0;
    return ZQPS_fail(&context->diagnostics,
                     ZQPS_reasonValue(HEVCPARSER_ERR_NAL_TOO_BIG, ZQPS_element("NAL unit length"),
                                      static_cast<int64_t>(context->nal.refusedBytes),
                                      "no memory for a NAL buffer this long", nullptr));
}

// The slice segment: its header, then the picture boundary and the picture
// table. Internal results.
int32_t decodeSliceSegment(HevcParserContext *context, HevcParserFrameInfo *frameInfo) {
    HevcSliceHeader *header = &context->sliceHeader;
    const int32_t rc =
        ZQPS_parseSliceHeader(&context->bitReader, header, ZQPS_paramSetTables(context),
                              context->nal_unit_type, context->TemporalId);
    if (ZQPS_UNLIKELY(context->nal.refused != 0)) {
        // The header reached further into the unit than the NAL buffer could
        // grow for: nothing of it is used.
        return failRefusedRoom(context);
    }
    if (rc >= 0) {
        context->currentSps = header->sps;
    }
    frameInfo->slice_type = header->slice_type;
    frameInfo->reserved = 0;
    frameInfo->PicOrderCntVal = header->PicOrderCntVal;
    if (rc < 0) {
        return rc;
    }
    const bool laterSlice = context->firstSliceSeen != 0;
    const int32_t boundary = ZQPS_checkFrameBoundary(
        &context->diagnostics, &context->firstSliceSeen, &context->firstSlice, header);
    if (boundary == ZQPS_ERR_NOT_FIRST_SLICE || boundary == ZQPS_ERR_MULTI_FRAME) {
        // The boundary check has recorded why.
        ZQPS_COLD_CALL(
            ZQPS_message(&context->diagnostics, context->diagnostics.failure,
                         "[HevcParse]:more than one Frame data in current zqpacak stream \n"));
    }
    if (boundary < 0) {
        return boundary;
    }
    if (laterSlice) {
        frameInfo->flags |= HEVCPARSER_FLAG_MULTI_SLICE;
        // One finding when the count first passes the level's limit (0: none).
        if (++context->laterSliceSegments ==
            ZQPS_maxSliceSegments(header->sps->profile_tier_level.general.level_idc)) {
            ZQPS_findingSliceSegments(&context->diagnostics, header->sps,
                                      context->laterSliceSegments + 1u);
            frameInfo->flags |= HEVCPARSER_FLAG_CONFORMANCE;
        }
    } else {
        context->laterSliceSegments = 0;
        context->auEndNot = header->sps->vui.auEndNot;
        const int32_t sequence =
            ZQPS_beginPicture(&context->diagnostics, &context->sequence, header);
        if (sequence < 0) {
            return sequence;
        }
    }
    return ZQPS_updatePicSlots(&context->diagnostics, context->picSlots, header,
                               context->sequence.sequenceId);
}

// The findings of a non-VCL unit: the order of the access unit's units,
// and the SEI messages of an SEI unit (findings only, whatever the messages
// hold). Out of line and cold: the slice segment path is built as without
// it (the compiler takes the non-VCL units for the unlikely way).
ZQPS_COLD void nonVclUnitFindings(HevcParserContext *context, HevcParserFrameInfo *frameInfo,
                                  uint8_t type) {
    int32_t findings = ZQPS_orderNonVclUnit(&context->unitOrder, &context->diagnostics, type,
                                            context->firstSliceSeen != 0);
    if (type == ZQPS_NAL_PREFIX_SEI || type == ZQPS_NAL_SUFFIX_SEI) {
        findings += ZQPS_walkSeiRbsp(&context->bitReader, type, context->currentSps,
                                     context->spsTable, &context->hrdSei);
    }
    if (findings != 0) {
        frameInfo->flags |= HEVCPARSER_FLAG_CONFORMANCE;
    }
}

// The findings of check(), the level and profile checks of a stored set:
// none to look for while the set's slot and the sets it reads have the
// changeCounts they had at a check that found none (the checks read nothing
// else); kept records the outcome.
template <typename Check>
int32_t findingsUnlessClean(HevcCleanCheck *kept, uint32_t own, uint32_t parent,
                            uint32_t grandparent, Check check) {
    if (kept->clean != 0 && kept->own == own && kept->parent == parent &&
        kept->grandparent == grandparent) {
        return 0;
    }
    const int32_t findings = check();
    *kept = HevcCleanCheck{own, parent, grandparent, findings == 0 ? uint8_t{1} : uint8_t{0}};
    return findings;
}

// A stored SPS, with its VPS.
int32_t spsFindings(HevcParserContext *context, const HevcSps *sps) {
    HevcDiagnostics *diagnostics = &context->diagnostics;
    return findingsUnlessClean(
        &context->spsChecked[sps->sps_seq_parameter_set_id], sps->changeCount,
        sps->vps != nullptr ? sps->vps->changeCount : 0u, 0u, [&] {
            return ZQPS_checkSpsLevel(diagnostics, sps) + ZQPS_checkSpsProfile(diagnostics, sps);
        });
}

// A stored PPS, with its SPS and that one's VPS.
int32_t ppsFindings(HevcParserContext *context, const HevcPps *pps) {
    HevcDiagnostics *diagnostics = &context->diagnostics;
    const HevcSps *sps = pps->sps;
    return findingsUnlessClean(
        &context->ppsChecked[pps->pps_pic_parameter_set_id], pps->changeCount,
        sps != nullptr ? sps->changeCount : 0u,
        sps != nullptr && sps->vps != nullptr ? sps->vps->changeCount : 0u, [&] {
            return ZQPS_checkPpsLevel(diagnostics, pps) + ZQPS_checkPpsProfile(diagnostics, pps);
        });
}

// The unit by its type; an internal result.
int32_t dispatch(HevcParserContext *context, HevcParserFrameInfo *frameInfo) {
    const uint8_t type = context->nal_unit_type;
    if (ZQPS_isSliceSegment(type)) {
        return decodeSliceSegment(context, frameInfo);
    }
    nonVclUnitFindings(context, frameInfo, type);
    const HevcParamSetTables tables = ZQPS_paramSetTables(context);
    switch (type) {
    case ZQPS_NAL_VPS:
        return ZQPS_storeVps(&context->bitReader, tables);
    case ZQPS_NAL_SPS: {
        HevcSps *stored = nullptr;
        const int32_t rc = ZQPS_storeSps(&context->bitReader, tables, &stored);
        if (stored != nullptr) {
            context->currentSps = stored;
            reportPictureSize(stored, frameInfo);
            if (rc == ZQPS_OK && spsFindings(context, stored) != 0) {
                frameInfo->flags |= HEVCPARSER_FLAG_CONFORMANCE;
            }
        }
        return rc;
    }
    case ZQPS_NAL_PPS: {
        HevcPps *stored = nullptr;
        const int32_t rc = ZQPS_storePps(&context->bitReader, tables, &stored);
        if (rc == ZQPS_OK && stored != nullptr && ppsFindings(context, stored) != 0) {
            frameInfo->flags |= HEVCPARSER_FLAG_CONFORMANCE;
        }
        return rc;
    }
    case ZQPS_NAL_EOS:
        ZQPS_endOfSequence(&context->sequence);
        return ZQPS_OK;
    default:
        return ZQPS_OK; // delimiters, reserved and unspecified types
    }
}

} // namespace

int32_t ZQPS_decodeNalUnit(HevcParserContext *context, HevcParserFrameInfo *frameInfo) {
    const HevcTakenUnit unit{context->nalLength, context->nalCleanPrefix, context->nalRest,
                             context->nalRestEnd};
    context->nalCleanPrefix = 0;
    context->nalRest = nullptr;
    context->nalRestEnd = nullptr;
    return ZQPS_decodeTakenUnit(context, frameInfo, unit);
}

int32_t ZQPS_decodeTakenUnit(HevcParserContext *context, HevcParserFrameInfo *frameInfo,
                             const HevcTakenUnit &unit) {
    const int32_t length = unit.length;
    if (length < 2) {
        context->nalLength = length;
        if (context->nal.refused != 0) {
            // The unit did not fit and the NAL buffer could not grow for it.
            return failRefusedRoom(context);
        }
        // Nothing is decoded from an earlier unit's bytes. An empty unit (two
        // start codes in a row) is skipped; a single byte is a NAL unit
        // header cut short, refused like any other broken header.
        const int32_t code = length == 0 ? ZQPS_OK : ZQPS_ERR_NAL_HEADER;
        context->diagnostics.unitType = -1; // no header to read
        ZQPS_COLD_CALL(
            ZQPS_message(&context->diagnostics,
                         ZQPS_reasonValue(code, ZQPS_element("NAL unit length"), length,
                                          length == 0 ? "empty NAL unit (two start codes in a row)"
                                                      : "NAL unit header cut short (one byte)",
                                          "7.3.1.1"),
                         "[HevcParse]:the input parameter of EBSP to RBSP is ERROR!"));
        return code == ZQPS_OK ? HEVCPARSER_OK : ZQPS_hostResult(code, 0);
    }
    uint8_t *buffer = context->nal.data;
    const HevcHeaderRead header = readNalUnitHeader(context, buffer[0], buffer[1]);
    context->diagnostics.unitType = context->nal_unit_type;

    context->nalLength = removeEmulationPrevention(buffer, length, unit.cleanPrefix);
    // A slice segment copied in part: the reader takes in the rest of its
    // payload only if the header reaches there.
    ZQPS_initBitReaderInPart(&context->bitReader, buffer + 2, context->nalLength,
                             &context->bitReaderRest, unit.rest, unit.restEnd);

    if (ZQPS_UNLIKELY(header.refused)) {
        ZQPS_COLD_CALL(ZQPS_message(&context->diagnostics, headerRefusal(context),
                                    "[HevcParser]\xA3\xBA"
                                    "nal unit type\xA3\xBA"
                                    "%d\n",
                                    context->nal_unit_type));
        return ZQPS_hostResult(ZQPS_ERR_NAL_HEADER, context->nal_unit_type);
    }
    // Units of the other layers of a multi-layer stream (MV-HEVC, SHVC, an
    // alpha layer) are left alone: they are neither stored nor parsed, and
    // the base layer checks as it would on its own (H.265 7.4.2.2: decoders
    // of single-layer profiles ignore them).
    if (header.upperLayer) {
        return HEVCPARSER_OK;
    }
    return ZQPS_hostResult(dispatch(context, frameInfo), context->nal_unit_type);
}

int32_t ZQPS_hostResult(int32_t result, uint8_t nalUnitType) {
    switch (result) {
    case ZQPS_OK:
        return HEVCPARSER_OK;
    case HEVCPARSER_ERR_NAL_TOO_BIG: // no memory for the NAL buffer: the host's code
        return HEVCPARSER_ERR_NAL_TOO_BIG;
    case ZQPS_ERR_NAL_HEADER:
        return HEVCPARSER_ERR_SLICE_VALUE; // the one internal code the host sees
    case ZQPS_ERR_NOT_FIRST_SLICE:
        return HEVCPARSER_ERR_SLICE_NAL;
    case ZQPS_ERR_REF_MISSING:
        return HEVCPARSER_ERR_REF_MISSING;
    case ZQPS_ERR_MULTI_FRAME:
        return HEVCPARSER_ERR_MULTI_FRAME;
    default:
        break;
    }
    // Any parser's failure: the code of the failing unit's kind.
    switch (nalUnitType) {
    case ZQPS_NAL_VPS:
        return HEVCPARSER_ERR_VPS_NAL;
    case ZQPS_NAL_SPS:
        return HEVCPARSER_ERR_SPS_NAL;
    case ZQPS_NAL_PPS:
        return HEVCPARSER_ERR_PPS_NAL;
    default:
        return HEVCPARSER_ERR_SLICE_NAL;
    }
}
