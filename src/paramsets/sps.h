// SPDX-License-Identifier: MIT
// seq_parameter_set_rbsp( ), H.265 clause 7.3.2.2, with the range and screen
// content extensions of later editions.
#ifndef ZQPS_SPS_H
#define ZQPS_SPS_H

#include <cstdint>

#include "common/hevc_limits.h"
#include "paramsets/hrd_parameters.h"
#include "paramsets/level_limits.h"
#include "paramsets/param_set_tables.h"
#include "paramsets/profile_tier_level.h"
#include "paramsets/scaling_list.h"
#include "paramsets/sps_range_extension.h"
#include "paramsets/sps_scc_extension.h"
#include "paramsets/st_ref_pic_set.h"

struct HevcBitReader;
struct HevcVps;

// The values of vui_parameters( ) (E.2.1) that describe the video, kept in the
// stored SPS for its readers; the rest of the structure is read and dropped.
// All 0 without a VUI.
struct HevcSpsVuiInfo {
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coeffs;
    uint8_t chroma_loc_info_present_flag;
    uint8_t chroma_sample_loc_type_top_field;    // 0..5
    uint8_t chroma_sample_loc_type_bottom_field; // 0..5
    uint8_t field_seq_flag;
    uint8_t vui_timing_info_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    // Derived: what the level asks of the pictures at the VUI's timing and
    // HRD (A.4), ZQPS_deriveSpsLevelBounds.
    HevcSpsLevelBounds levelBounds;
    // What the HRD's SEI messages and CPB model read by (ZQPS_keepSpsHrd).
    HevcSpsHrd hrd;
    // The access units of this SPS's pictures whose length is above
    // ~auEndNot get the checks of an access unit's end: levelBounds'
    // auBytesNot, or every one (~0) when the CPB of its HRD is modelled.
    uint32_t auEndNot;
};

// The syntax elements come first, under H.265's names (a name without its
// _minusN or _plusN holds the element with the constant applied, as its
// comment says), then the variables H.265 derives from them and the
// library's own bookkeeping.
struct HevcSps {
    uint8_t valid;        // 1 once ZQPS_storeSps has written the slot
    uint32_t changeCount; // stores into the slot that changed its content

    // Syntax elements (7.3.2.2), in syntax order.
    uint8_t sps_video_parameter_set_id;
    uint8_t sps_max_sub_layers; // sps_max_sub_layers_minus1 + 1
    uint8_t sps_temporal_id_nesting_flag;
    HevcProfileTierLevel profile_tier_level;
    uint8_t sps_seq_parameter_set_id;
    uint8_t chroma_format_idc;
    uint8_t separate_colour_plane_flag;
    uint16_t pic_width_in_luma_samples;
    uint16_t pic_height_in_luma_samples;
    uint8_t conformance_window_flag;
    int32_t conf_win_left_offset; // in chroma sample units, as decoded
    int32_t conf_win_right_offset;
    int32_t conf_win_top_offset;
    int32_t conf_win_bottom_offset;
    uint8_t bit_depth_luma_minus8;
    uint8_t bit_depth_chroma_minus8;
    uint8_t log2_max_pic_order_cnt_lsb;                     // log2_max_pic_order_cnt_lsb_minus4 + 4
    uint8_t sps_max_dec_pic_buffering[ZQPS_MAX_SUB_LAYERS]; // sps_max_dec_pic_buffering_minus1 + 1
    uint8_t sps_max_num_reorder_pics[ZQPS_MAX_SUB_LAYERS];
    uint32_t sps_max_latency_increase_plus1[ZQPS_MAX_SUB_LAYERS];
    uint8_t log2_diff_max_min_luma_coding_block_size;
    uint8_t log2_diff_max_min_luma_transform_block_size;
    uint8_t max_transform_hierarchy_depth_inter;
    uint8_t max_transform_hierarchy_depth_intra;
    uint8_t scaling_list_enabled_flag;
    uint8_t sps_scaling_list_data_present_flag;
    HevcScalingList scaling_list;
    uint8_t amp_enabled_flag;
    uint8_t sample_adaptive_offset_enabled_flag;
    uint8_t pcm_enabled_flag;
    uint8_t log2_diff_max_min_pcm_luma_coding_block_size;
    uint8_t pcm_loop_filter_disabled_flag;
    uint32_t num_short_term_ref_pic_sets;
    HevcStRps st_ref_pic_set[ZQPS_MAX_ST_REF_PIC_SETS];
    uint8_t long_term_ref_pics_present_flag;
    uint32_t num_long_term_ref_pics_sps;
    int32_t lt_ref_pic_poc_lsb_sps[ZQPS_MAX_LT_REF_PICS_SPS];
    uint8_t used_by_curr_pic_lt_sps_flag[ZQPS_MAX_LT_REF_PICS_SPS];
    uint8_t sps_temporal_mvp_enabled_flag;
    uint8_t strong_intra_smoothing_enabled_flag;
    uint8_t vui_parameters_present_flag;
    HevcSpsVuiInfo vui;
    // The extension flags (H.265 7.3.2.2.1 from the second edition on).
    uint8_t sps_extension_present_flag;
    uint8_t sps_range_extension_flag;
    uint8_t sps_multilayer_extension_flag;
    uint8_t sps_3d_extension_flag;
    uint8_t sps_scc_extension_flag;
    uint8_t sps_extension_4bits;
    HevcSpsRangeExtension rangeExtension;
    HevcSpsSccExtension sccExtension;

    // Derived (7.4.3.2.1, 7.4.3.2.2 and 6.2), H.265's variables.
    uint8_t ChromaArrayType; // chroma_format_idc, or 0 with separate colour planes
    uint8_t BitDepthY;
    uint8_t BitDepthC;
    uint8_t QpBdOffsetY;
    uint8_t QpBdOffsetC;
    int32_t MaxPicOrderCntLsb;
    uint8_t MinCbLog2SizeY; // log2_min_luma_coding_block_size_minus3 + 3
    uint8_t CtbLog2SizeY;
    uint8_t CtbSizeY;       // 1 << CtbLog2SizeY, kept in 8 bits
    uint8_t MinTbLog2SizeY; // log2_min_luma_transform_block_size_minus2 + 2
    uint8_t MaxTbLog2SizeY;
    uint8_t PcmBitDepthY;       // pcm_sample_bit_depth_luma_minus1 + 1
    uint8_t PcmBitDepthC;       // pcm_sample_bit_depth_chroma_minus1 + 1
    uint8_t Log2MinIpcmCbSizeY; // log2_min_pcm_luma_coding_block_size_minus3 + 3
    uint8_t Log2MaxIpcmCbSizeY;

    const HevcVps *vps; // the VPS table slot of sps_video_parameter_set_id
    // ZQPS_isSpsUsable of the record, worked out when ZQPS_storeSps stores
    // it, so that each slice tests one byte.
    uint8_t usable;
};

// SubWidthC and SubHeightC by chroma_format_idc 0 to 3 (H.265 Table 6-1): the
// conformance window's offsets count in these units of luma samples.
constexpr uint32_t ZQPS_SUB_WIDTH_C[4] = {1, 2, 2, 1};
constexpr uint32_t ZQPS_SUB_HEIGHT_C[4] = {1, 2, 1, 1};

// 0, ZQPS_ERR_SPS_VALUE, ZQPS_ERR_SET_MISSING (its VPS not received),
// ZQPS_ERR_BITSTREAM, ZQPS_ERR_ST_RPS or ZQPS_ERR_SCALING_LIST. The record
// must be zeroed by the caller; tables gives the VPS it names.
int32_t ZQPS_parseSps(HevcBitReader *reader, HevcSps *sps, HevcParamSetTables tables);

// Whether slices can be parsed through a stored SPS. A stored SPS that failed
// may hold anything behind the element that failed; the slice header uses
// CtbLog2SizeY as a shift, log2_max_pic_order_cnt_lsb as a bit count and
// shift, and the bit depths as shifts of the weight table, so an SPS whose
// values lie outside H.265's ranges is not used. (A stream-fed SPS with a
// usable CtbLog2SizeY has passed the checks of the other three; the test
// guards records filled in any other way.)
bool ZQPS_isSpsUsable(const HevcSps *sps);

// The SPS NAL unit handler: parses into a zeroed record and stores it. A
// record that names no table slot (the parse failed before or on
// sps_seq_parameter_set_id) is not stored; *stored receives the slot written,
// or null.
int32_t ZQPS_storeSps(HevcBitReader *reader, HevcParamSetTables tables, HevcSps **stored);

#endif
