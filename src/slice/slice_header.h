// SPDX-License-Identifier: MIT
// slice_segment_header( ), H.265 clause 7.3.6.1, with the elements that the
// range and screen content extensions add, parsed in place into the
// context's one header record.
#ifndef ZQPS_SLICE_HEADER_H
#define ZQPS_SLICE_HEADER_H

#include <cstdint>

#include "bitstream/bit_reader.h"
#include "common/hevc_limits.h"
#include "paramsets/param_set_tables.h"
#include "paramsets/pps.h"
#include "paramsets/st_ref_pic_set.h"
#include "slice/pred_weight_table.h"

struct HevcPps;
struct HevcSps;

// Parsed in place: the fields of every slice segment first, then the
// independent part, which only an independent slice segment writes; a
// dependent slice segment keeps the independent part of the segment before
// it (7.4.7.1). Within each part the syntax elements come under H.265's names
// (a name without its _minusN holds the element with the constant applied),
// the variables H.265 derives from them last.
struct HevcSliceHeader {
    // Every slice segment: copies of the NAL unit header, then the syntax
    // elements (7.3.6.1).
    uint8_t nal_unit_type;
    uint8_t TemporalId;
    uint8_t first_slice_segment_in_pic_flag;
    uint8_t no_output_of_prior_pics_flag;
    uint8_t slice_pic_parameter_set_id;
    uint8_t dependent_slice_segment_flag;
    uint32_t slice_segment_address;
    uint32_t num_entry_point_offsets;
    uint32_t offset_len;                                   // offset_len_minus1 + 1
    uint32_t entry_point_offset[ZQPS_STORED_ENTRY_POINTS]; // entry_point_offset_minus1 + 1
    // Derived: the segment's place in the tile scan (CtbAddrRsToTs, 6-5), and
    // the table slots the header resolved.
    uint32_t CtbAddrInTs;
    const HevcPps *pps;
    const HevcSps *sps;

    // The independent part: syntax elements.
    uint8_t slice_type; // 0 B, 1 P, 2 I
    uint8_t pic_output_flag;
    int32_t slice_pic_order_cnt_lsb;
    uint8_t short_term_ref_pic_set_sps_flag;
    uint32_t num_long_term_sps; // 0 when not coded
    uint32_t num_long_term_pics;
    uint8_t slice_temporal_mvp_enabled_flag;
    uint8_t slice_sao_luma_flag;
    uint8_t slice_sao_chroma_flag;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active; // num_ref_idx_l0_active_minus1 + 1
    uint8_t num_ref_idx_l1_active; // num_ref_idx_l1_active_minus1 + 1, 0 for P
    uint8_t ref_pic_list_modification_flag_l0;
    uint8_t ref_pic_list_modification_flag_l1;
    uint32_t list_entry_l0[ZQPS_MAX_LIST_ENTRIES];
    uint32_t list_entry_l1[ZQPS_MAX_LIST_ENTRIES];
    uint8_t mvd_l1_zero_flag;
    uint8_t cabac_init_flag;
    uint8_t collocated_from_l0_flag;
    uint8_t collocated_ref_idx;
    HevcPredWeightTable predWeightTable;
    uint8_t use_integer_mv_flag;
    int32_t slice_qp_delta;
    int32_t slice_cb_qp_offset;
    int32_t slice_cr_qp_offset;
    int32_t slice_act_y_qp_offset; // adaptive colour transform, 0 when not coded
    int32_t slice_act_cb_qp_offset;
    int32_t slice_act_cr_qp_offset;
    uint8_t cu_chroma_qp_offset_enabled_flag;
    uint8_t deblocking_filter_override_flag;
    uint8_t slice_deblocking_filter_disabled_flag;
    int32_t slice_beta_offset_div2;
    int32_t slice_tc_offset_div2;
    uint8_t slice_loop_filter_across_slices_enabled_flag;
    // The independent part: derived (7.4.7.1, 8.3.1, 8.3.2).
    uint32_t SliceAddrRs;
    int32_t PicOrderCntVal;
    int32_t prevTid0PicOrderCntVal; // of the previous TemporalId 0 picture (8.3.1)
    uint8_t CurrRpsIdx;
    HevcStRps *CurrStRps; // the set in use: always sliceStRps
    HevcStRps sliceStRps; // the header's set, or a copy of the SPS set it names; empty for IDR/BLA
    uint8_t MaxNumMergeCand;
    int8_t SliceQpY; // -QpBdOffsetY to 51
};

// Ceil(Log2(value)): the smallest n with 2^n >= value, 0 for 0 and 1. The bit
// count of u(v) indices into a list of value entries.
inline uint32_t ZQPS_ceilLog2(uint32_t value) {
    if (value <= 1) {
        return 0;
    }
#if defined(__GNUC__)
    return 32u - static_cast<uint32_t>(__builtin_clz(value - 1u));
#else
    uint32_t n = 0;
    while ((uint64_t{1} << n) < value) {
        ++n;
    }
    return n;
#endif
}

// 0 or ZQPS_ERR_SLICE_VALUE. nalUnitType and temporalId come from the
// unit's NAL unit header; tables holds the parameter sets the slice names.
int32_t ZQPS_parseSliceHeader(HevcBitReader *reader, HevcSliceHeader *header,
                              HevcParamSetTables tables, uint8_t nalUnitType, uint8_t temporalId);

// short_term_ref_pic_set_sps_flag, the short-term set and the long-term
// pictures. 0, ZQPS_ERR_ST_RPS_IDX (an index that names no SPS set),
// ZQPS_ERR_ST_RPS (a header-coded set that failed) or
// ZQPS_ERR_SLICE_VALUE (long-term entries beyond the set's 16).
int32_t ZQPS_parseSliceRps(HevcBitReader *reader, HevcSliceHeader *header);

// H.265 NumPicTotalCurr of the slice, the current picture included when the
// PPS lets a picture refer to itself.
int32_t ZQPS_getNumPicTotalCurr(const HevcSliceHeader *header);

// Whether entry i of RefPicList0 (list 0) or RefPicList1 (list 1) is the
// current picture (pps_curr_pic_ref_enabled_flag, H.265 8.3.4 from the fourth
// edition on). Needs the RPS, the active counts and the list modification.
// Without the PPS's flag the answer is no at once: the weight table and the
// reference check ask for every entry.
bool ZQPS_isCurrPicRefEntry(const HevcSliceHeader *header, int list, uint32_t i);
inline bool ZQPS_isCurrPicRef(const HevcSliceHeader *header, int list, uint32_t i) {
    return header->pps->sccExtension.pps_curr_pic_ref_enabled_flag != 0 &&
           ZQPS_isCurrPicRefEntry(header, list, i);
}

// ref_pic_lists_modification( ), H.265 clause 7.3.6.2, where NumPicTotalCurr
// of a P or B slice is known. 0, or ZQPS_ERR_SLICE_VALUE for a P or B slice
// with NumPicTotalCurr 0 or a list_entry_lX that names no picture.
int32_t ZQPS_parseRefPicListsModification(HevcBitReader *reader, HevcSliceHeader *header,
                                          const HevcPps *pps);

// The header's tail: slice QP and chroma offsets, deblocking, entry points.
// Each returns 0 or ZQPS_ERR_SLICE_VALUE.
int32_t ZQPS_parseSliceQp(HevcBitReader *reader, HevcSliceHeader *header);
int32_t ZQPS_parseSliceDeblocking(HevcBitReader *reader, HevcSliceHeader *header);
int32_t ZQPS_parseEntryPoints(HevcBitReader *reader, HevcSliceHeader *header);

#endif
