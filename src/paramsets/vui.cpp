// SPDX-License-Identifier: MIT
// vui_parameters( ), H.265 clause E.2.1.
#include "paramsets/vui.h"

#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"

namespace {

constexpr uint32_t kExtendedSar = 255; // aspect_ratio_idc EXTENDED_SAR (Table E-1)
// Ranges of E.3.1.
constexpr uint32_t kMaxChromaSampleLocType = 5;
constexpr uint32_t kMaxMinSpatialSegmentationIdc = 4095;
constexpr uint32_t kMaxBytesBitsDenom = 16; // max_bytes_per_pic_denom, max_bits_per_min_cu_denom
// log2_max_mv_length_horizontal and _vertical: 0 to 15 in the first
// edition, 0 to 16 from the second on (extended precision processing).
constexpr uint32_t kMaxLog2MvLength = 16;
constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;

void parseAspectRatio(HevcBitReader *reader, HevcVui *vui) {
    vui->aspect_ratio_info_present_flag =
        ZQPS_readFlag(reader); // aspect_ratio_info_present_flag u(1)
    if (vui->aspect_ratio_info_present_flag == 0) {
        return;
    }
    vui->aspect_ratio_idc = ZQPS_readBits(reader, 8); // aspect_ratio_idc u(8)
    if (vui->aspect_ratio_idc == kExtendedSar) {
        vui->sar_width = ZQPS_readBits(reader, 16);  // sar_width u(16)
        vui->sar_height = ZQPS_readBits(reader, 16); // sar_height u(16)
    }
}

void parseVideoSignalType(HevcBitReader *reader, HevcVui *vui) {
    vui->video_signal_type_present_flag =
        ZQPS_readFlag(reader); // video_signal_type_present_flag u(1)
    if (vui->video_signal_type_present_flag == 0) {
        return;
    }
    vui->video_format = ZQPS_readBits(reader, 3);       // video_format u(3)
    vui->video_full_range_flag = ZQPS_readFlag(reader); // video_full_range_flag u(1)
    vui->colour_description_present_flag =
        ZQPS_readFlag(reader); // colour_description_present_flag u(1)
    if (vui->colour_description_present_flag != 0) {
        vui->colour_primaries = ZQPS_readBits(reader, 8);         // colour_primaries u(8)
        vui->transfer_characteristics = ZQPS_readBits(reader, 8); // transfer_characteristics u(8)
        vui->matrix_coeffs = ZQPS_readBits(reader, 8);            // matrix_coeffs u(8)
    }
}

void parseDefaultDisplayWindow(HevcBitReader *reader, HevcVui *vui) {
    vui->default_display_window_flag = ZQPS_readFlag(reader); // default_display_window_flag u(1)
    if (vui->default_display_window_flag != 0) {
        vui->def_disp_win_left_offset = ZQPS_readUe(reader);   // def_disp_win_left_offset ue(v)
        vui->def_disp_win_right_offset = ZQPS_readUe(reader);  // def_disp_win_right_offset ue(v)
        vui->def_disp_win_top_offset = ZQPS_readUe(reader);    // def_disp_win_top_offset ue(v)
        vui->def_disp_win_bottom_offset = ZQPS_readUe(reader); // def_disp_win_bottom_offset ue(v)
    }
}

// The timing information and the HRD parameters behind it. Neither tick
// nor time scale may be 0, nor the tick count 2^32 - 1 (E.3.1).
int32_t parseTimingInfo(HevcBitReader *reader, HevcVui *vui, const HevcSps *sps) {
    vui->vui_timing_info_present_flag = ZQPS_readFlag(reader); // vui_timing_info_present_flag u(1)
    if (vui->vui_timing_info_present_flag == 0) {
        return ZQPS_OK;
    }
    vui->vui_num_units_in_tick = ZQPS_readBits(reader, 32); // vui_num_units_in_tick u(32)
    vui->vui_time_scale = ZQPS_readBits(reader, 32);        // vui_time_scale u(32)
    vui->vui_poc_proportional_to_timing_flag =
        ZQPS_readFlag(reader); // vui_poc_proportional_to_timing_flag u(1)
    if (vui->vui_poc_proportional_to_timing_flag != 0) {
        vui->vui_num_ticks_poc_diff_one_minus1 =
            ZQPS_readUe(reader); // vui_num_ticks_poc_diff_one_minus1 ue(v)
    }
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "vui_num_units_in_tick",
                     vui->vui_num_units_in_tick, 1, kMaxU32, "E.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "vui_time_scale", vui->vui_time_scale, 1, kMaxU32,
                     "E.3.1");
    // 2^32 - 1 is the code of 32 zero bits.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "vui_num_ticks_poc_diff_one_minus1",
                     vui->vui_num_ticks_poc_diff_one_minus1, 0, kMaxU32 - 1u, "E.3.1");
    vui->vui_hrd_parameters_present_flag =
        ZQPS_readFlag(reader); // vui_hrd_parameters_present_flag u(1)
    // The HRD records its reason (ZQPS_ERR_HRD_VALUE); the SPS reports it.
    if (vui->vui_hrd_parameters_present_flag != 0 &&
        ZQPS_parseHrdParameters(reader, &vui->hrd_parameters, 1,
                                static_cast<int32_t>(sps->sps_max_sub_layers) - 1) < 0) {
        return ZQPS_ERR_SPS_VALUE;
    }
    return ZQPS_OK;
}

int32_t parseBitstreamRestriction(HevcBitReader *reader, HevcVui *vui) {
    vui->bitstream_restriction_flag = ZQPS_readFlag(reader); // bitstream_restriction_flag u(1)
    if (vui->bitstream_restriction_flag == 0) {
        return ZQPS_OK;
    }
    vui->tiles_fixed_structure_flag = ZQPS_readFlag(reader); // tiles_fixed_structure_flag u(1)
    vui->motion_vectors_over_pic_boundaries_flag =
        ZQPS_readFlag(reader); // motion_vectors_over_pic_boundaries_flag u(1)
    vui->restricted_ref_pic_lists_flag =
        ZQPS_readFlag(reader);                                // restricted_ref_pic_lists_flag u(1)
    vui->min_spatial_segmentation_idc = ZQPS_readUe(reader);  // min_spatial_segmentation_idc ue(v)
    vui->max_bytes_per_pic_denom = ZQPS_readUe(reader);       // max_bytes_per_pic_denom ue(v)
    vui->max_bits_per_min_cu_denom = ZQPS_readUe(reader);     // max_bits_per_min_cu_denom ue(v)
    vui->log2_max_mv_length_horizontal = ZQPS_readUe(reader); // log2_max_mv_length_horizontal ue(v)
    vui->log2_max_mv_length_vertical = ZQPS_readUe(reader);   // log2_max_mv_length_vertical ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "min_spatial_segmentation_idc",
                     vui->min_spatial_segmentation_idc, 0, kMaxMinSpatialSegmentationIdc, "E.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "max_bytes_per_pic_denom",
                     vui->max_bytes_per_pic_denom, 0, kMaxBytesBitsDenom, "E.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "max_bits_per_min_cu_denom",
                     vui->max_bits_per_min_cu_denom, 0, kMaxBytesBitsDenom, "E.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_max_mv_length_horizontal",
                     vui->log2_max_mv_length_horizontal, 0, kMaxLog2MvLength, "E.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_max_mv_length_vertical",
                     vui->log2_max_mv_length_vertical, 0, kMaxLog2MvLength, "E.3.1");
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_parseVui(HevcBitReader *reader, HevcVui *vui, const HevcSps *sps) {
    parseAspectRatio(reader, vui);
    vui->overscan_info_present_flag = ZQPS_readFlag(reader); // overscan_info_present_flag u(1)
    if (vui->overscan_info_present_flag != 0) {
        vui->overscan_appropriate_flag = ZQPS_readFlag(reader); // overscan_appropriate_flag u(1)
    }
    parseVideoSignalType(reader, vui);
    vui->chroma_loc_info_present_flag = ZQPS_readFlag(reader); // chroma_loc_info_present_flag u(1)
    if (vui->chroma_loc_info_present_flag != 0) {
        vui->chroma_sample_loc_type_top_field =
            ZQPS_readUe(reader); // chroma_sample_loc_type_top_field ue(v)
        vui->chroma_sample_loc_type_bottom_field =
            ZQPS_readUe(reader); // chroma_sample_loc_type_bottom_field ue(v)
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "chroma_sample_loc_type_top_field",
                         vui->chroma_sample_loc_type_top_field, 0, kMaxChromaSampleLocType,
                         "E.3.1");
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "chroma_sample_loc_type_bottom_field",
                         vui->chroma_sample_loc_type_bottom_field, 0, kMaxChromaSampleLocType,
                         "E.3.1");
    }
    vui->neutral_chroma_indication_flag =
        ZQPS_readFlag(reader);                   // neutral_chroma_indication_flag u(1)
    vui->field_seq_flag = ZQPS_readFlag(reader); // field_seq_flag u(1)
    vui->frame_field_info_present_flag =
        ZQPS_readFlag(reader); // frame_field_info_present_flag u(1)
    parseDefaultDisplayWindow(reader, vui);
    const int32_t rc = parseTimingInfo(reader, vui, sps);
    if (rc != ZQPS_OK) {
        return rc;
    }
    return parseBitstreamRestriction(reader, vui);
}

void ZQPS_keepSpsHrd(const HevcSps *sps, const HevcVui *vui, HevcSpsHrd *out) {
    std::memset(out, 0, sizeof *out);
    out->valid = 1;
    out->sps_max_sub_layers = sps->sps_max_sub_layers;
    if (vui == nullptr) {
        return;
    }
    out->frame_field_info_present_flag = vui->frame_field_info_present_flag;
    out->vui_timing_info_present_flag = vui->vui_timing_info_present_flag;
    out->vui_num_units_in_tick = vui->vui_num_units_in_tick;
    out->vui_time_scale = vui->vui_time_scale;
    out->vui_hrd_parameters_present_flag = vui->vui_hrd_parameters_present_flag;
    if (vui->vui_hrd_parameters_present_flag == 0) {
        return;
    }
    const HevcHrdParameters &hrd = vui->hrd_parameters;
    out->nal_hrd_parameters_present_flag = hrd.nal_hrd_parameters_present_flag;
    out->vcl_hrd_parameters_present_flag = hrd.vcl_hrd_parameters_present_flag;
    out->sub_pic_hrd_params_present_flag = hrd.sub_pic_hrd_params_present_flag;
    out->sub_pic_cpb_params_in_pic_timing_sei_flag = hrd.sub_pic_cpb_params_in_pic_timing_sei_flag;
    out->initial_cpb_removal_delay_length =
        static_cast<uint8_t>(hrd.initial_cpb_removal_delay_length_minus1 + 1u);
    out->au_cpb_removal_delay_length =
        static_cast<uint8_t>(hrd.au_cpb_removal_delay_length_minus1 + 1u);
    out->dpb_output_delay_length = static_cast<uint8_t>(hrd.dpb_output_delay_length_minus1 + 1u);
    out->du_cpb_removal_delay_increment_length =
        static_cast<uint8_t>(hrd.du_cpb_removal_delay_increment_length_minus1 + 1u);
    out->dpb_output_delay_du_length =
        static_cast<uint8_t>(hrd.dpb_output_delay_du_length_minus1 + 1u);
    out->bit_rate_scale = hrd.bit_rate_scale;
    out->cpb_size_scale = hrd.cpb_size_scale;
    out->bpCpbCnt = hrd.sub_layer[0].cpb_cnt_minus1 + 1u;
    const uint32_t top = sps->sps_max_sub_layers == 0 ? 0u : sps->sps_max_sub_layers - 1u;
    out->highest = hrd.sub_layer[top < ZQPS_MAX_SUB_LAYERS ? top : ZQPS_MAX_SUB_LAYERS - 1];
}
