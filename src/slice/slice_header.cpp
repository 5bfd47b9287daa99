// SPDX-License-Identifier: MIT
// slice_segment_header( ), H.265 clause 7.3.6.1, and the picture order count
// of clause 8.3.1.
//
// The header record lives in the context and is parsed in place: a slice
// segment writes only the fields that its syntax carries, so a dependent slice
// segment keeps the independent part of the header from the segment before
// it, and prevTid0PicOrderCntVal carries over from picture to picture.
#include <cstdio>

#include "bitstream/nal_unit_types.h"
#include "common/inlining.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/stored_value.h"
#include "paramsets/vps.h"
#include "slice/slice_header.h"

namespace {

constexpr uint8_t kSliceB = ZQPS_SLICE_B;
constexpr uint8_t kSliceI = ZQPS_SLICE_I;
constexpr uint32_t kMaxHeaderExtensionLength = 256;

// The IRAP types that reach this parser (16 to 21) carry
// no_output_of_prior_pics_flag; all IRAP types (16 to 23) are intra only.
bool hasNoOutputOfPriorPics(uint8_t type) {
    return type >= ZQPS_NAL_BLA_W_LP && type <= ZQPS_NAL_CRA_NUT;
}

// The slice refers to an SPS that was stored although it failed its own
// checks, with a value the header's parse depends on out of range.
ZQPS_COLD int32_t failUnusableSps(HevcDiagnostics *diagnostics, uint8_t spsId) {
    return ZQPS_failRuleValue(diagnostics, ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("pps_seq_parameter_set_id"), spsId,
                              "the SPS the slice uses failed its own checks (CTB size, "
                              "picture order count bits or bit depth out of range)",
                              "7.4.3.2.1");
}

// PPS, then SPS, then VPS from the tables.
int32_t resolveParameterSets(HevcDiagnostics *diagnostics, HevcSliceHeader *header,
                             HevcParamSetTables tables) {
    const HevcPps *pps = &tables.ppsTable[header->slice_pic_parameter_set_id];
    if (pps->valid != 1) {
        return ZQPS_setMissing(diagnostics, "pps", "slice_pic_parameter_set_id",
                               header->slice_pic_parameter_set_id);
    }
    // A stored PPS that failed on pps_seq_parameter_set_id may name a slot
    // beyond the table: such an SPS counts as not received.
    const uint8_t spsId = pps->pps_seq_parameter_set_id;
    if (spsId >= ZQPS_SPS_COUNT || tables.spsTable[spsId].valid != 1) {
        return ZQPS_setMissing(diagnostics, "sps", "pps_seq_parameter_set_id", spsId);
    }
    const HevcSps *sps = &tables.spsTable[spsId];
    const uint8_t vpsId = sps->sps_video_parameter_set_id;
    if (vpsId >= ZQPS_VPS_COUNT || tables.vpsTable[vpsId].valid != 1) {
        return ZQPS_setMissing(diagnostics, "vps", "sps_video_parameter_set_id", vpsId);
    }
    header->pps = pps;
    header->sps = sps;
    return sps->usable != 0 ? ZQPS_OK : failUnusableSps(diagnostics, spsId);
}

// slice_segment_address u(v), Ceil(Log2(PicSizeInCtbsY)) bits, and its
// place in the tile scan, in which the slice segments of a picture follow.
int32_t parseSliceSegmentAddress(HevcBitReader *reader, HevcSliceHeader *header) {
    if (header->first_slice_segment_in_pic_flag) {
        header->slice_segment_address = 0;
        header->CtbAddrInTs = 0;
        return ZQPS_OK;
    }
    const HevcSps *sps = header->sps;
    const uint32_t ctbLog2 = sps->CtbLog2SizeY; // 4 to 6
    const uint32_t ctbSize = 1u << ctbLog2;
    const uint32_t widthInCtbs = (sps->pic_width_in_luma_samples + ctbSize - 1u) >> ctbLog2;
    const uint32_t heightInCtbs = (sps->pic_height_in_luma_samples + ctbSize - 1u) >> ctbLog2;
    const uint32_t picSizeInCtbs = widthInCtbs * heightInCtbs;
    const uint32_t bits = ZQPS_ceilLog2(picSizeInCtbs);
    header->slice_segment_address = ZQPS_readBits(reader, bits); // slice_segment_address u(v)
    // Address 0 belongs to the first slice segment of the picture, and every
    // address lies inside the picture (7.4.7.1): 1 to PicSizeInCtbsY - 1.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_segment_address",
                     header->slice_segment_address, 1, int64_t{picSizeInCtbs} - 1, "7.4.7.1");
    header->CtbAddrInTs =
        ZQPS_ctbAddrRsToTs(header->pps, widthInCtbs, header->slice_segment_address);
    return ZQPS_OK;
}

// PicOrderCntVal of a non-IDR picture (H.265 clause 8.3.1), the previous
// picture being the latest independent slice segment with TemporalId 0.
// Unsigned arithmetic: the counts wrap like H.265's 32-bit values.
void derivePicOrderCnt(HevcSliceHeader *header) {
    const uint32_t maxLsb = 1u << header->sps->log2_max_pic_order_cnt_lsb; // 16 to 65536
    const auto prev = static_cast<uint32_t>(header->prevTid0PicOrderCntVal);
    const uint32_t prevLsb = prev & (maxLsb - 1u); // also for a negative count
    const uint32_t prevMsb = prev - prevLsb;
    const auto lsb = static_cast<uint32_t>(header->slice_pic_order_cnt_lsb);
    uint32_t msb = prevMsb;
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2u) {
        msb = prevMsb + maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2u) {
        msb = prevMsb - maxLsb;
    }
    // BLA starts the count afresh. A CRA keeps the derived value, also as the
    // first picture of the stream.
    if (ZQPS_isBla(header->nal_unit_type)) {
        msb = 0;
    }
    header->PicOrderCntVal = static_cast<int32_t>(msb + lsb);
}

// The picture order count, the reference picture set and
// slice_temporal_mvp_enabled_flag.
int32_t parsePicOrderCntAndRps(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    if (ZQPS_isIdr(header->nal_unit_type)) {
        header->PicOrderCntVal = 0;
        ZQPS_emptyStRps(&header->sliceStRps);
        header->CurrStRps = &header->sliceStRps;
        header->slice_temporal_mvp_enabled_flag = 0;
        if (header->TemporalId == 0) {
            header->prevTid0PicOrderCntVal = header->PicOrderCntVal;
        }
        return ZQPS_OK;
    }
    // slice_pic_order_cnt_lsb u(v)
    header->slice_pic_order_cnt_lsb =
        static_cast<int32_t>(ZQPS_readBits(reader, sps->log2_max_pic_order_cnt_lsb));
    derivePicOrderCnt(header);
    if (header->TemporalId == 0) {
        header->prevTid0PicOrderCntVal = header->PicOrderCntVal;
    }
    if (ZQPS_parseSliceRps(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (ZQPS_isBla(header->nal_unit_type)) {
        ZQPS_emptyStRps(&header->sliceStRps);
        header->CurrStRps = &header->sliceStRps;
    }
    header->slice_temporal_mvp_enabled_flag = 0;
    if (sps->sps_temporal_mvp_enabled_flag) {
        // slice_temporal_mvp_enabled_flag u(1)
        header->slice_temporal_mvp_enabled_flag = ZQPS_readFlag(reader);
    }
    return ZQPS_OK;
}

// num_ref_idx_active_override_flag and the active counts of P and B slices.
int32_t parseNumRefIdxActive(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    const bool isB = header->slice_type == kSliceB;
    // num_ref_idx_active_override_flag u(1)
    header->num_ref_idx_active_override_flag = ZQPS_readFlag(reader);
    if (header->num_ref_idx_active_override_flag) {
        const uint32_t l0Minus1 = ZQPS_readUe(reader); // num_ref_idx_l0_active_minus1 ue(v)
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "num_ref_idx_l0_active_minus1", l0Minus1, 0,
                         ZQPS_MAX_ACTIVE_REFS - 1, "7.4.7.1");
        header->num_ref_idx_l0_active = static_cast<uint8_t>(l0Minus1 + 1u);
        if (!isB) {
            header->num_ref_idx_l1_active = 0;
        } else {
            const uint32_t l1Minus1 = ZQPS_readUe(reader); // num_ref_idx_l1_active_minus1 ue(v)
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "num_ref_idx_l1_active_minus1", l1Minus1,
                             0, ZQPS_MAX_ACTIVE_REFS - 1, "7.4.7.1");
            header->num_ref_idx_l1_active = static_cast<uint8_t>(l1Minus1 + 1u);
        }
        return ZQPS_OK;
    }
    // The PPS defaults. A stored PPS that failed on them may hold a count
    // beyond the 15 that the lists and the weight table have room for.
    const uint8_t l0 = pps->num_ref_idx_l0_default_active;
    const uint8_t l1 = isB ? pps->num_ref_idx_l1_default_active : uint8_t{0};
    if (ZQPS_UNLIKELY(l0 > ZQPS_MAX_ACTIVE_REFS)) {
        return ZQPS_failRange(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("num_ref_idx_l0_default_active_minus1"), l0 - 1, 0,
                              ZQPS_MAX_ACTIVE_REFS - 1, "7.4.3.3.1");
    }
    if (ZQPS_UNLIKELY(l1 > ZQPS_MAX_ACTIVE_REFS)) {
        return ZQPS_failRange(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("num_ref_idx_l1_default_active_minus1"), l1 - 1, 0,
                              ZQPS_MAX_ACTIVE_REFS - 1, "7.4.3.3.1");
    }
    header->num_ref_idx_l0_active = l0;
    header->num_ref_idx_l1_active = l1;
    return ZQPS_OK;
}

// collocated_from_l0_flag and collocated_ref_idx, with temporal MV
// prediction; collocated_ref_idx names an active entry of its list
// (7.4.7.1).
int32_t parseCollocated(HevcBitReader *reader, HevcSliceHeader *header) {
    if (!header->slice_temporal_mvp_enabled_flag) {
        return ZQPS_OK;
    }
    header->collocated_from_l0_flag = 1;
    if (header->slice_type == kSliceB) {
        header->collocated_from_l0_flag = ZQPS_readFlag(reader); // collocated_from_l0_flag u(1)
    }
    header->collocated_ref_idx = 0;
    const bool fromL0 = header->collocated_from_l0_flag == 1;
    const uint32_t active = fromL0 ? header->num_ref_idx_l0_active : header->num_ref_idx_l1_active;
    if (header->slice_type != kSliceI && active > 1) {
        const uint32_t idx = ZQPS_readUe(reader); // collocated_ref_idx ue(v)
        header->collocated_ref_idx = ZQPS_saturateU8(idx);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "collocated_ref_idx", idx, 0, active - 1u,
                         "7.4.7.1");
    }
    return ZQPS_OK;
}

// Everything from slice_reserved_flag to slice_loop_filter_across_slices_enabled_flag:
// the part of the header that a dependent slice segment inherits.
int32_t parseIndependentPart(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    const HevcSps *sps = header->sps;
    for (uint32_t i = 0; i < pps->num_extra_slice_header_bits; ++i) {
        ZQPS_readBits(reader, 1); // slice_reserved_flag[ i ] u(1)
    }
    const uint32_t sliceType = ZQPS_readUe(reader); // slice_type ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_type", sliceType, 0, ZQPS_SLICE_I,
                     "7.4.7.1");
    header->slice_type = static_cast<uint8_t>(sliceType);
    // IRAP pictures are intra only, unless the picture may refer to itself
    // (screen content coding, H.265 7.4.7.1 from the fourth edition on).
    if (ZQPS_isIrap(header->nal_unit_type) && header->slice_type != kSliceI &&
        !pps->sccExtension.pps_curr_pic_ref_enabled_flag) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                                  ZQPS_element("slice_type"), sliceType,
                                  "an IRAP picture has I slices only, unless its PPS lets the "
                                  "picture refer to itself",
                                  "7.4.7.1");
    }
    header->pic_output_flag = 1;
    if (pps->output_flag_present_flag) {
        header->pic_output_flag = ZQPS_readFlag(reader); // pic_output_flag u(1)
    }
    if (sps->separate_colour_plane_flag) {
        ZQPS_readBits(reader, 2); // colour_plane_id u(2), not kept
    }
    if (parsePicOrderCntAndRps(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (sps->sample_adaptive_offset_enabled_flag) {
        // Pictures without chroma arrays carry no chroma flag (H.265 from the
        // second edition on; the first read it whatever the chroma format).
        // With both flags they are read together.
        if (sps->ChromaArrayType != 0) {
            const uint32_t flags = ZQPS_readBits(reader, 2); // slice_sao_luma_flag u(1),
                                                             // slice_sao_chroma_flag u(1)
            header->slice_sao_luma_flag = static_cast<uint8_t>(flags >> 1);
            header->slice_sao_chroma_flag = static_cast<uint8_t>(flags & 1u);
        } else {
            header->slice_sao_luma_flag = ZQPS_readFlag(reader); // slice_sao_luma_flag u(1)
            header->slice_sao_chroma_flag = 0;
        }
    }
    if (header->slice_type != kSliceI && parseNumRefIdxActive(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (ZQPS_parseRefPicListsModification(reader, header, pps) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (header->slice_type == kSliceB) {
        header->mvd_l1_zero_flag = ZQPS_readFlag(reader); // mvd_l1_zero_flag u(1)
    }
    header->cabac_init_flag = 0;
    if (pps->cabac_init_present_flag && header->slice_type != kSliceI) {
        header->cabac_init_flag = ZQPS_readFlag(reader); // cabac_init_flag u(1)
    }
    if (parseCollocated(reader, header) < 0 || ZQPS_parsePredWeightTable(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (header->slice_type != kSliceI) {
        const uint32_t fiveMinus = ZQPS_readUe(reader); // five_minus_max_num_merge_cand ue(v)
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "five_minus_max_num_merge_cand", fiveMinus,
                         0, 4, "7.4.7.1");
        header->MaxNumMergeCand = static_cast<uint8_t>(5u - fiveMinus);
        // use_integer_mv_flag is coded when the SPS leaves the choice to each
        // slice, else it takes motion_vector_resolution_control_idc (0 or 1).
        const uint8_t mvResolution = sps->sccExtension.motion_vector_resolution_control_idc;
        header->use_integer_mv_flag = mvResolution;
        if (mvResolution == 2) {
            header->use_integer_mv_flag = ZQPS_readFlag(reader); // use_integer_mv_flag u(1)
        }
    }
    const int32_t qp = ZQPS_parseSliceQp(reader, header);
    if (qp != 0) {
        return qp;
    }
    return ZQPS_parseSliceDeblocking(reader, header);
}

// The header extension's bytes reach past the end of the unit: the length
// against the bytes left behind the length's code.
ZQPS_COLD int32_t failExtensionPastEnd(HevcBitReader *reader, uint32_t length) {
    const uint64_t size = ZQPS_completeRbsp(reader);
    const uint64_t touched = ZQPS_bytesConsumed(reader);
    const int64_t left = size > touched ? static_cast<int64_t>(size - touched) : 0;
    return ZQPS_fail(ZQPS_diagnosticsOf(reader),
                     ZQPS_reasonRangeRule(ZQPS_ERR_SLICE_VALUE,
                                          ZQPS_element("slice_segment_header_extension_length"),
                                          length, 0, left,
                                          "the header extension reaches past the end of the "
                                          "NAL unit",
                                          "7.4.7.1"));
}

// slice_segment_header_extension_length and its bytes, which must lie inside
// the unit; the length is 0 to 256 (7.4.7.1).
int32_t skipHeaderExtension(HevcBitReader *reader) {
    const uint32_t length = ZQPS_readUe(reader); // slice_segment_header_extension_length ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_segment_header_extension_length", length,
                     0, kMaxHeaderExtensionLength, "7.4.7.1");
    // Out of line on a copy of the reader, as in ZQPS_fillCache.
    HevcBitReader copy = *reader;
    const bool inUnit = ZQPS_hasBytesLeft(&copy, length);
    *reader = copy;
    if (!inUnit) {
        return failExtensionPastEnd(&copy, length);
    }
    for (uint32_t i = 0; i < length; ++i) {
        ZQPS_readBits(reader, 8); // slice_segment_header_extension_data_byte u(8)
    }
    return ZQPS_OK;
}

// byte_alignment( ) broken: the first of its bits that is wrong.
ZQPS_COLD int32_t failByteAlignment(HevcDiagnostics *diagnostics, uint32_t one, uint32_t zeros) {
    if (one != 1) {
        return ZQPS_failRange(diagnostics, ZQPS_ERR_SLICE_VALUE,
                              ZQPS_element("alignment_bit_equal_to_one"), one, 1, 1, "7.4.3.12");
    }
    return ZQPS_failRange(diagnostics, ZQPS_ERR_SLICE_VALUE,
                          ZQPS_element("alignment_bit_equal_to_zero"), zeros, 0, 0, "7.4.3.12");
}

// byte_alignment( ) closes the header inside its unit: the header and the
// alignment bits must not reach past the unit's last byte.
int32_t parseHeaderEnd(HevcBitReader *reader) {
    // byte_alignment( ), its bits kept for the reason of a failure.
    const HevcByteAlignment bits = ZQPS_readByteAlignmentBits(reader);
    if (ZQPS_UNLIKELY(bits.one != 1 || bits.zeros != 0)) {
        return failByteAlignment(ZQPS_diagnosticsOf(reader), bits.one, bits.zeros);
    }
    // The usual header ends inside the bytes in place; only one that reaches
    // further asks for the rest of the unit, out of line on a copy of the
    // reader, as in ZQPS_fillCache.
    const auto inPlace = static_cast<uint64_t>(reader->rbspEnd - reader->rbspStart);
    if (ZQPS_bitsConsumed(reader) <= 8u * inPlace) {
        return ZQPS_OK;
    }
    HevcBitReader copy = *reader;
    // An overread is recorded by ZQPS_checkRbspEnd (the bits read against
    // the unit's, 7.3.2).
    const int32_t end = ZQPS_checkRbspEnd(&copy);
    *reader = copy;
    return end == ZQPS_OK ? ZQPS_OK : ZQPS_ERR_SLICE_VALUE;
}

int32_t parseSegmentHeader(HevcBitReader *reader, HevcSliceHeader *header,
                           HevcParamSetTables tables, uint8_t nalUnitType, uint8_t temporalId) {
    header->nal_unit_type = nalUnitType;
    header->TemporalId = temporalId;
    // first_slice_segment_in_pic_flag u(1)
    header->first_slice_segment_in_pic_flag = ZQPS_readFlag(reader);
    if (hasNoOutputOfPriorPics(header->nal_unit_type)) {
        // no_output_of_prior_pics_flag u(1)
        header->no_output_of_prior_pics_flag = ZQPS_readFlag(reader);
    }
    const uint32_t ppsId = ZQPS_readUe(reader); // slice_pic_parameter_set_id ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "slice_pic_parameter_set_id", ppsId, 0,
                     ZQPS_PPS_COUNT - 1, "7.4.7.1");
    ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), ppsId);
    header->slice_pic_parameter_set_id = static_cast<uint8_t>(ppsId);
    if (resolveParameterSets(ZQPS_diagnosticsOf(reader), header, tables) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    const HevcPps *pps = header->pps;

    header->dependent_slice_segment_flag = 0;
    if (pps->dependent_slice_segments_enabled_flag && !header->first_slice_segment_in_pic_flag) {
        // dependent_slice_segment_flag u(1)
        header->dependent_slice_segment_flag = ZQPS_readFlag(reader);
    }
    if (parseSliceSegmentAddress(reader, header) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    if (!header->dependent_slice_segment_flag) {
        header->SliceAddrRs = header->slice_segment_address;
        const int32_t rc = parseIndependentPart(reader, header);
        if (rc != 0) {
            return rc;
        }
    }
    // else a dependent slice segment: the record's independent part (from
    // slice_type on, HevcSliceHeader) is that of the independent slice
    // segment before it, which the packet's picture has begun with (7.4.7.1:
    // its values are inferred from there); nothing of it is written here.
    const int32_t entry = ZQPS_parseEntryPoints(reader, header);
    if (entry != 0) {
        return entry;
    }
    if (pps->slice_segment_header_extension_present_flag && skipHeaderExtension(reader) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    return parseHeaderEnd(reader);
}

} // namespace

// Flattened: every part of the header is read in this one function, with a
// copy of the reader in a local whose fields can stay in registers
// throughout (the parts' out-of-line calls get copies of their own). With
// the reader in the context, each store into the header would make the next
// read load it again.
ZQPS_FLATTEN int32_t ZQPS_parseSliceHeader(HevcBitReader *reader, HevcSliceHeader *header,
                                           HevcParamSetTables tables, uint8_t nalUnitType,
                                           uint8_t temporalId) {
    HevcBitReader local = *reader;
    const int32_t rc = parseSegmentHeader(&local, header, tables, nalUnitType, temporalId);
    *reader = local;
    return rc;
}
