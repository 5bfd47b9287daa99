// SPDX-License-Identifier: MIT
// vui_parameters( ), H.265 clause E.2.1. Parsed to its last bit; the SPS keeps
// the values that describe the video (HevcSpsVuiInfo in sps.h), not the rest.
#ifndef ZQPS_VUI_H
#define ZQPS_VUI_H

#include <cstdint>

#include "paramsets/hrd_parameters.h"

struct HevcBitReader;
struct HevcSps;

struct HevcVui {
    uint8_t aspect_ratio_info_present_flag;
    uint32_t aspect_ratio_idc;
    uint32_t sar_width;
    uint32_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint32_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint32_t colour_primaries;
    uint32_t transfer_characteristics;
    uint32_t matrix_coeffs;
    uint8_t chroma_loc_info_present_flag;
    uint32_t chroma_sample_loc_type_top_field;
    uint32_t chroma_sample_loc_type_bottom_field;
    uint8_t neutral_chroma_indication_flag;
    uint8_t field_seq_flag;
    uint32_t def_disp_win_left_offset;
    uint32_t def_disp_win_right_offset;
    uint32_t def_disp_win_top_offset;
    uint32_t def_disp_win_bottom_offset;
    uint8_t frame_field_info_present_flag;
    uint8_t default_display_window_flag;
    uint8_t vui_hrd_parameters_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t tiles_fixed_structure_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint8_t restricted_ref_pic_lists_flag;
    uint32_t min_spatial_segmentation_idc;
    uint32_t max_bytes_per_pic_denom;
    uint32_t max_bits_per_min_cu_denom;
    uint32_t log2_max_mv_length_horizontal;
    uint32_t log2_max_mv_length_vertical;
    HevcHrdParameters hrd_parameters;
    uint8_t vui_timing_info_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    uint8_t vui_poc_proportional_to_timing_flag;
    uint32_t vui_num_ticks_poc_diff_one_minus1;
};

// Reads the structure in syntax order; sps gives sps_max_sub_layers. 0, or
// ZQPS_ERR_SPS_VALUE at the first value outside its range (E.3.1, and the
// HRD parameters' of E.3.2); the elements read up to it are stored.
int32_t ZQPS_parseVui(HevcBitReader *reader, HevcVui *vui, const HevcSps *sps);

// Fills *out from an SPS and its parsed VUI (vui null: the SPS has none).
void ZQPS_keepSpsHrd(const HevcSps *sps, const HevcVui *vui, HevcSpsHrd *out);

#endif
