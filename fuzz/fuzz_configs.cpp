// SPDX-License-Identifier: MIT
#include "fuzz_configs.h"

namespace zqfuzz {

using zqtest::explicitRps;
using zqtest::PpsFields;
using zqtest::SpsFields;

const uint8_t kSliceNalTypes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 16, 17, 18, 19, 20, 21};

namespace {

void applySpsConfig(SpsFields &sps, uint8_t config) {
    if (config & kLongTerm) {
        sps.long_term_ref_pics_present_flag = true;
        sps.lt_ref_pics = {{4, true}, {8, false}};
    }
    if (config & kMonochrome) {
        sps.chroma_format_idc = 0; // SAO and weights without chroma
        sps.separate_colour_plane_flag = false;
        sps.sps_temporal_mvp_enabled_flag = false;
    }
    if (config & kOverrides) {
        sps.sps_extension_present_flag = true;
        sps.sps_range_extension_flag = true;
        sps.range_extension.high_precision_offsets_enabled_flag = true;
    }
    if (config & kSegments) {
        // Screen content: integer motion chosen per slice, and pictures that
        // refer to themselves.
        sps.sps_extension_present_flag = true;
        sps.sps_scc_extension_flag = true;
        sps.scc_extension.sps_curr_pic_ref_enabled_flag = true;
        sps.scc_extension.motion_vector_resolution_control_idc = 2;
    }
    if (config & kManyRps) {
        sps.log2_max_pic_order_cnt_lsb_minus4 = 12;
        sps.st_ref_pic_sets = {
            explicitRps({-1}),
            explicitRps({-1, -2}),
            zqtest::predictedRps(-1, {{true, true}, {true, true}, {true, true}}),
            explicitRps({-2, 1, 2}),
            explicitRps({-1, -3, -5, -7}, {true, false, true, false}),
        };
    }
}

void applyPpsConfig(PpsFields &pps, uint8_t config) {
    if (config & kListModification) {
        pps.lists_modification_present_flag = true;
        pps.num_ref_idx_l0_default_active_minus1 = 1;
        pps.num_ref_idx_l1_default_active_minus1 = 1;
    }
    if (config & kWeighted) {
        pps.weighted_pred_flag = true;
        pps.weighted_bipred_flag = true;
    }
    if (config & kEntryPoints) {
        pps.tiles_enabled_flag = true;
        pps.num_tile_columns_minus1 = 1;
        pps.num_tile_rows_minus1 = 1;
        pps.entropy_coding_sync_enabled_flag = true;
    }
    if (config & kSegments) {
        pps.dependent_slice_segments_enabled_flag = true;
        pps.output_flag_present_flag = true;
        pps.num_extra_slice_header_bits = 2;
        pps.slice_segment_header_extension_present_flag = true;
        pps.pps_extension_present_flag = true;
        pps.pps_scc_extension_flag = true;
        pps.scc_extension.pps_curr_pic_ref_enabled_flag = true;
    }
    if (config & kOverrides) {
        pps.deblocking_filter_control_present_flag = true;
        pps.deblocking_filter_override_enabled_flag = true;
        pps.pps_beta_offset_div2 = 2;
        pps.pps_slice_chroma_qp_offsets_present_flag = true;
        pps.cabac_init_present_flag = true;
        pps.cu_qp_delta_enabled_flag = true;
        pps.diff_cu_qp_delta_depth = 1;
        // Chroma QP offset lists (range extension) and the adaptive colour
        // transform's slice QP offsets (screen content).
        pps.pps_extension_present_flag = true;
        pps.pps_range_extension_flag = true;
        pps.range_extension.chroma_qp_offset_list_enabled_flag = true;
        pps.range_extension.chroma_qp_offset_list_len_minus1 = 1;
        pps.range_extension.cb_qp_offset_list = {3, -3};
        pps.range_extension.cr_qp_offset_list = {-2, 2};
        pps.pps_scc_extension_flag = true;
        pps.scc_extension.residual_adaptive_colour_transform_enabled_flag = true;
        pps.scc_extension.pps_slice_act_qp_offsets_present_flag = true;
        pps.scc_extension.pps_act_y_qp_offset_plus5 = 2;
    }
}

} // namespace

ParamSets sliceParamSets(uint8_t config) {
    ParamSets sets;

    SpsFields &small = sets.sps[0];
    applySpsConfig(small, config);

    SpsFields &large = sets.sps[1];
    large.sps_seq_parameter_set_id = 1;
    large.profile_tier_level.general_level_idc = 120;
    large.chroma_format_idc = 3;
    large.separate_colour_plane_flag = true;
    large.pic_width_in_luma_samples = 1920;
    large.pic_height_in_luma_samples = 1088;
    large.conformance_window_flag = true;
    large.conf_win_bottom_offset = 8;
    large.log2_diff_max_min_luma_coding_block_size = 1; // CTB 16
    large.log2_diff_max_min_luma_transform_block_size = 2;
    large.pcm_enabled_flag = true;
    large.log2_diff_max_min_pcm_luma_coding_block_size = 1;
    large.scaling_list_enabled_flag = true;
    large.sps_scaling_list_data_present_flag = true;
    large.vui_parameters_present_flag = true;
    large.vui.aspect_ratio_info_present_flag = true;
    large.vui.aspect_ratio_idc = 255;
    large.vui.sar_width = 4;
    large.vui.sar_height = 3;
    large.vui.video_signal_type_present_flag = true;
    large.vui.colour_description_present_flag = true;
    large.vui.vui_timing_info_present_flag = true;
    large.vui.bitstream_restriction_flag = true;
    applySpsConfig(large, config);

    sets.pps[0].init_qp_minus26 = -4;
    applyPpsConfig(sets.pps[0], config);
    sets.pps[1].pps_pic_parameter_set_id = 1;
    sets.pps[1].pps_seq_parameter_set_id = 1;
    sets.pps[1].sign_data_hiding_enabled_flag = true;
    sets.pps[1].transform_skip_enabled_flag = true;
    applyPpsConfig(sets.pps[1], config);
    return sets;
}

zqtest::Bytes paramSetPacket(const ParamSets &sets) {
    return zqtest::packet({zqtest::vpsNal(sets.vps), zqtest::spsNal(sets.sps[0]),
                           zqtest::spsNal(sets.sps[1]), zqtest::ppsNal(sets.pps[0]),
                           zqtest::ppsNal(sets.pps[1])});
}

void sliceNalHeader(uint8_t selector, uint8_t header[2]) {
    const uint8_t type = kSliceNalTypes[selector & 0x0F];
    const uint8_t step = (selector & kTemporalStep) ? 1 : 0;
    uint8_t temporalId = step;
    if (type >= 2 && type <= 5) {
        temporalId = static_cast<uint8_t>(1 + step); // TSA and STSA: never 0
    } else if (type >= 16) {
        temporalId = 0; // IRAP pictures
    }
    header[0] = static_cast<uint8_t>(type << 1);
    header[1] = static_cast<uint8_t>(temporalId + 1);
}

uint8_t sliceSelector(uint32_t nalUnitType) {
    for (uint8_t i = 0; i < 16; ++i) {
        if (kSliceNalTypes[i] == nalUnitType) {
            return i;
        }
    }
    return 0;
}

uint8_t paramSetNalType(uint8_t selector) {
    return static_cast<uint8_t>(32 + selector % 3);
}

} // namespace zqfuzz
