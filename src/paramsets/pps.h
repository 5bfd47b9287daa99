// SPDX-License-Identifier: MIT
// pic_parameter_set_rbsp( ), H.265 clause 7.3.2.3, with the range and screen
// content extensions of later editions.
#ifndef ZQPS_PPS_H
#define ZQPS_PPS_H

#include <cstdint>

#include "common/hevc_limits.h"
#include "paramsets/param_set_tables.h"
#include "paramsets/pps_range_extension.h"
#include "paramsets/pps_scc_extension.h"
#include "paramsets/scaling_list.h"

struct HevcBitReader;
struct HevcSps;

// The syntax elements come first, under H.265's names (a name without its
// _minusN holds the element with the constant applied), then the tile layout
// H.265 derives from them and the library's own bookkeeping.
struct HevcPps {
    uint8_t valid;        // 1 once ZQPS_storePps has written the slot
    uint32_t changeCount; // stores into the slot that changed its content

    // Syntax elements (7.3.2.3), in syntax order.
    uint8_t pps_pic_parameter_set_id;
    uint8_t pps_seq_parameter_set_id;
    uint8_t dependent_slice_segments_enabled_flag;
    uint8_t output_flag_present_flag;
    uint8_t num_extra_slice_header_bits;
    uint8_t sign_data_hiding_enabled_flag;
    uint8_t cabac_init_present_flag;
    uint8_t num_ref_idx_l0_default_active; // num_ref_idx_l0_default_active_minus1 + 1
    uint8_t num_ref_idx_l1_default_active; // num_ref_idx_l1_default_active_minus1 + 1
    int8_t init_qp_minus26;
    uint8_t constrained_intra_pred_flag;
    uint8_t transform_skip_enabled_flag;
    uint8_t cu_qp_delta_enabled_flag;
    uint8_t diff_cu_qp_delta_depth;
    int32_t pps_cb_qp_offset;
    int32_t pps_cr_qp_offset;
    uint8_t pps_slice_chroma_qp_offsets_present_flag;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_flag;
    uint8_t transquant_bypass_enabled_flag;
    uint8_t entropy_coding_sync_enabled_flag;
    uint8_t tiles_enabled_flag;
    uint16_t num_tile_columns_minus1;
    uint16_t num_tile_rows_minus1;
    uint8_t uniform_spacing_flag;
    uint8_t loop_filter_across_tiles_enabled_flag;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t pps_loop_filter_across_slices_enabled_flag;
    uint8_t deblocking_filter_override_enabled_flag;
    uint8_t pps_deblocking_filter_disabled_flag;
    int32_t pps_beta_offset_div2;
    int32_t pps_tc_offset_div2;
    uint8_t pps_scaling_list_data_present_flag;
    HevcScalingList scaling_list;
    uint8_t lists_modification_present_flag;
    uint8_t log2_parallel_merge_level_minus2;
    uint8_t slice_segment_header_extension_present_flag;
    uint8_t pps_extension_present_flag; // pps_extension_flag in the first edition
    uint8_t pps_range_extension_flag;
    uint8_t pps_multilayer_extension_flag;
    uint8_t pps_3d_extension_flag;
    uint8_t pps_scc_extension_flag;
    uint8_t pps_extension_4bits;
    HevcPpsRangeExtension rangeExtension;
    HevcPpsSccExtension sccExtension;

    // Derived: the tile layout (6.5.1: colWidth, rowHeight, from the explicit
    // sizes or uniform spacing).
    uint16_t colWidth[ZQPS_MAX_TILE_COLUMNS]; // tile column widths in CTBs
    uint16_t rowHeight[ZQPS_MAX_TILE_ROWS];   // tile row heights in CTBs

    HevcSps *sps; // the SPS table slot of pps_seq_parameter_set_id
};

// 0, ZQPS_ERR_PPS_VALUE, ZQPS_ERR_SET_MISSING (its SPS not received),
// ZQPS_ERR_SCALING_LIST or ZQPS_ERR_BITSTREAM; tables gives the SPS it names.
int32_t ZQPS_parsePps(HevcBitReader *reader, HevcPps *pps, HevcParamSetTables tables);

// The PPS NAL unit handler: parses into a zeroed record and stores it. A
// record that names no table slot is not stored; *stored receives the slot
// written, or null.
int32_t ZQPS_storePps(HevcBitReader *reader, HevcParamSetTables tables, HevcPps **stored);

// CtbAddrRsToTs[ addrRs ] of H.265 (6-5): the position of the CTB with
// raster address addrRs in the tile scan of the PPS's tile layout, for a
// picture widthInCtbs CTBs wide; addrRs itself without tiles. The layout of
// a stored PPS that failed may not tile the picture: the result then is
// some number, never a read outside the layout.
uint32_t ZQPS_ctbAddrRsToTs(const HevcPps *pps, uint32_t widthInCtbs, uint32_t addrRs);

#endif
