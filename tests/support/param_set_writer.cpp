// SPDX-License-Identifier: MIT
#include "param_set_writer.h"

#include <algorithm>
#include <cstdlib>

namespace zqtest {

namespace {

template <typename T> T entryOr(const std::vector<T> &v, uint64_t i) {
    return i < v.size() ? v[static_cast<size_t>(i)] : T{};
}

bool flagOr(const std::vector<bool> &v, uint64_t i) {
    return i < v.size() ? v[static_cast<size_t>(i)] : false;
}

void writeOrdering(BitWriter &w, const std::vector<SubLayerOrderingFields> &ordering,
                   bool presentFlag, uint32_t maxSubLayersMinus1) {
    const uint32_t count = presentFlag ? maxSubLayersMinus1 + 1 : 1;
    for (uint32_t i = 0; i < count; ++i) {
        const SubLayerOrderingFields o = entryOr(ordering, i);
        w.ue(o.max_dec_pic_buffering_minus1);
        w.ue(o.max_num_reorder_pics);
        w.ue(o.max_latency_increase_plus1);
    }
}

void writeCpbList(BitWriter &w, const std::vector<CpbEntryFields> &list, uint64_t count,
                  bool subPic) {
    for (uint64_t j = 0; j < count; ++j) {
        const CpbEntryFields e = entryOr(list, j);
        w.ue(e.bit_rate_value_minus1);
        w.ue(e.cpb_size_value_minus1);
        if (subPic) {
            w.ue(e.cpb_size_du_value_minus1);
            w.ue(e.bit_rate_du_value_minus1);
        }
        w.flag(e.cbr_flag);
    }
}

void writeBits(BitWriter &w, const std::vector<bool> &bits) {
    for (bool b : bits) {
        w.flag(b);
    }
}

void writeExtension(BitWriter &w, bool flag, const std::vector<bool> &data) {
    w.flag(flag);
    if (flag) {
        writeBits(w, data);
    }
}

// Entries [ comp ][ 0 .. count - 1 ] of a palette predictor initialiser; at
// most 256 per component, each of bits[ comp ] bits (at most 32).
void writePaletteInitializers(BitWriter &w, const std::vector<uint32_t> (&entries)[3],
                              uint32_t numComps, uint64_t count, const uint64_t (&bits)[3]) {
    for (uint32_t comp = 0; comp < numComps; ++comp) {
        const auto width = static_cast<uint32_t>(std::min<uint64_t>(bits[comp], 32));
        for (uint64_t i = 0; i < std::min<uint64_t>(count, 256); ++i) {
            w.u(width, entryOr(entries[comp], i));
        }
    }
}

void writeSpsRangeExtension(BitWriter &w, const SpsRangeExtensionFields &f) {
    w.flag(f.transform_skip_rotation_enabled_flag);
    w.flag(f.transform_skip_context_enabled_flag);
    w.flag(f.implicit_rdpcm_enabled_flag);
    w.flag(f.explicit_rdpcm_enabled_flag);
    w.flag(f.extended_precision_processing_flag);
    w.flag(f.intra_smoothing_disabled_flag);
    w.flag(f.high_precision_offsets_enabled_flag);
    w.flag(f.persistent_rice_adaptation_enabled_flag);
    w.flag(f.cabac_bypass_alignment_enabled_flag);
}

void writeSpsSccExtension(BitWriter &w, const SpsSccExtensionFields &f, const SpsFields &sps) {
    w.flag(f.sps_curr_pic_ref_enabled_flag);
    w.flag(f.palette_mode_enabled_flag);
    if (f.palette_mode_enabled_flag) {
        w.ue(f.palette_max_size);
        w.ue(f.delta_palette_max_predictor_size);
        w.flag(f.sps_palette_predictor_initializers_present_flag);
        if (f.sps_palette_predictor_initializers_present_flag) {
            w.ue(f.sps_num_palette_predictor_initializers_minus1);
            const bool monochrome = sps.chroma_format_idc == 0 ||
                                    (sps.chroma_format_idc == 3 && sps.separate_colour_plane_flag);
            const uint64_t chroma = sps.bit_depth_chroma_minus8 + 8;
            const uint64_t bits[3] = {sps.bit_depth_luma_minus8 + 8, chroma, chroma};
            writePaletteInitializers(w, f.sps_palette_predictor_initializer, monochrome ? 1 : 3,
                                     f.sps_num_palette_predictor_initializers_minus1 + 1, bits);
        }
    }
    w.u(2, f.motion_vector_resolution_control_idc);
    w.flag(f.intra_boundary_filtering_disabled_flag);
}

void writeSpsExtensions(BitWriter &w, const SpsFields &f) {
    w.flag(f.sps_extension_present_flag);
    if (!f.sps_extension_present_flag) {
        return;
    }
    w.flag(f.sps_range_extension_flag);
    w.flag(f.sps_multilayer_extension_flag);
    w.flag(f.sps_3d_extension_flag);
    w.flag(f.sps_scc_extension_flag);
    w.u(4, f.sps_extension_4bits);
    if (f.sps_range_extension_flag) {
        writeSpsRangeExtension(w, f.range_extension);
    }
    if (f.sps_multilayer_extension_flag) {
        writeBits(w, f.sps_multilayer_extension);
    }
    if (f.sps_3d_extension_flag) {
        writeBits(w, f.sps_3d_extension);
    }
    if (f.sps_scc_extension_flag) {
        writeSpsSccExtension(w, f.scc_extension, f);
    }
    if ((f.sps_extension_4bits & 0xFu) != 0) {
        writeBits(w, f.sps_extension_data_flag);
    }
}

void writePpsRangeExtension(BitWriter &w, const PpsRangeExtensionFields &f,
                            bool transformSkipEnabled) {
    if (transformSkipEnabled) {
        w.ue(f.log2_max_transform_skip_block_size_minus2);
    }
    w.flag(f.cross_component_prediction_enabled_flag);
    w.flag(f.chroma_qp_offset_list_enabled_flag);
    if (f.chroma_qp_offset_list_enabled_flag) {
        w.ue(f.diff_cu_chroma_qp_offset_depth);
        w.ue(f.chroma_qp_offset_list_len_minus1);
        for (uint64_t i = 0; i < std::min<uint64_t>(f.chroma_qp_offset_list_len_minus1 + 1, 64);
             ++i) {
            w.se(entryOr(f.cb_qp_offset_list, i));
            w.se(entryOr(f.cr_qp_offset_list, i));
        }
    }
    w.ue(f.log2_sao_offset_scale_luma);
    w.ue(f.log2_sao_offset_scale_chroma);
}

void writePpsSccExtension(BitWriter &w, const PpsSccExtensionFields &f) {
    w.flag(f.pps_curr_pic_ref_enabled_flag);
    w.flag(f.residual_adaptive_colour_transform_enabled_flag);
    if (f.residual_adaptive_colour_transform_enabled_flag) {
        w.flag(f.pps_slice_act_qp_offsets_present_flag);
        w.se(f.pps_act_y_qp_offset_plus5);
        w.se(f.pps_act_cb_qp_offset_plus5);
        w.se(f.pps_act_cr_qp_offset_plus3);
    }
    w.flag(f.pps_palette_predictor_initializers_present_flag);
    if (f.pps_palette_predictor_initializers_present_flag) {
        w.ue(f.pps_num_palette_predictor_initializers);
        if (f.pps_num_palette_predictor_initializers > 0) {
            w.flag(f.monochrome_palette_flag);
            w.ue(f.luma_bit_depth_entry_minus8);
            if (!f.monochrome_palette_flag) {
                w.ue(f.chroma_bit_depth_entry_minus8);
            }
            const uint64_t chroma = f.chroma_bit_depth_entry_minus8 + 8;
            const uint64_t bits[3] = {f.luma_bit_depth_entry_minus8 + 8, chroma, chroma};
            writePaletteInitializers(w, f.pps_palette_predictor_initializer,
                                     f.monochrome_palette_flag ? 1 : 3,
                                     f.pps_num_palette_predictor_initializers, bits);
        }
    }
}

void writePpsExtensions(BitWriter &w, const PpsFields &f) {
    w.flag(f.pps_extension_present_flag);
    if (!f.pps_extension_present_flag) {
        return;
    }
    w.flag(f.pps_range_extension_flag);
    w.flag(f.pps_multilayer_extension_flag);
    w.flag(f.pps_3d_extension_flag);
    w.flag(f.pps_scc_extension_flag);
    w.u(4, f.pps_extension_4bits);
    if (f.pps_range_extension_flag) {
        writePpsRangeExtension(w, f.range_extension, f.transform_skip_enabled_flag);
    }
    if (f.pps_multilayer_extension_flag) {
        writeBits(w, f.pps_multilayer_extension);
    }
    if (f.pps_3d_extension_flag) {
        writeBits(w, f.pps_3d_extension);
    }
    if (f.pps_scc_extension_flag) {
        writePpsSccExtension(w, f.scc_extension);
    }
    if ((f.pps_extension_4bits & 0xFu) != 0) {
        writeBits(w, f.pps_extension_data_flag);
    }
}

Bytes withTrailingBits(BitWriter &w) {
    w.trailingBits();
    return w.data();
}

} // namespace

void writeProfileTier(BitWriter &w, const ProfileTierFields &f) {
    w.u(2, f.profile_space);
    w.flag(f.tier_flag);
    w.u(5, f.profile_idc);
    w.u(32, f.profile_compatibility_flags);
    w.flag(f.progressive_source_flag);
    w.flag(f.interlaced_source_flag);
    w.flag(f.non_packed_constraint_flag);
    w.flag(f.frame_only_constraint_flag);
    w.u(44, f.reserved_zero_44bits);
}

void writeProfileTierLevel(BitWriter &w, const ProfileTierLevelFields &f,
                           uint32_t maxNumSubLayersMinus1) {
    writeProfileTier(w, f.general);
    w.u(8, f.general_level_idc);
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        const SubLayerPtlFields s = entryOr(f.sub_layers, i);
        w.flag(s.sub_layer_profile_present_flag);
        w.flag(s.sub_layer_level_present_flag);
    }
    if (maxNumSubLayersMinus1 > 0) {
        for (uint32_t i = maxNumSubLayersMinus1; i < 8; ++i) {
            w.u(2, f.reserved_zero_2bits);
        }
    }
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        const SubLayerPtlFields s = entryOr(f.sub_layers, i);
        if (s.sub_layer_profile_present_flag) {
            writeProfileTier(w, s.profile);
        }
        if (s.sub_layer_level_present_flag) {
            w.u(8, s.sub_layer_level_idc);
        }
    }
}

void writeHrdParameters(BitWriter &w, const HrdFields &f, bool commonInfPresentFlag,
                        uint32_t maxNumSubLayersMinus1) {
    if (commonInfPresentFlag) {
        w.flag(f.nal_hrd_parameters_present_flag);
        w.flag(f.vcl_hrd_parameters_present_flag);
        if (f.nal_hrd_parameters_present_flag || f.vcl_hrd_parameters_present_flag) {
            w.flag(f.sub_pic_hrd_params_present_flag);
            if (f.sub_pic_hrd_params_present_flag) {
                w.u(8, f.tick_divisor_minus2);
                w.u(5, f.du_cpb_removal_delay_increment_length_minus1);
                w.flag(f.sub_pic_cpb_params_in_pic_timing_sei_flag);
                w.u(5, f.dpb_output_delay_du_length_minus1);
            }
            w.u(4, f.bit_rate_scale);
            w.u(4, f.cpb_size_scale);
            if (f.sub_pic_hrd_params_present_flag) {
                w.u(4, f.cpb_size_du_scale);
            }
            w.u(5, f.initial_cpb_removal_delay_length_minus1);
            w.u(5, f.au_cpb_removal_delay_length_minus1);
            w.u(5, f.dpb_output_delay_length_minus1);
        }
    }
    for (uint32_t i = 0; i <= maxNumSubLayersMinus1; ++i) {
        const SubLayerHrdFields s = entryOr(f.sub_layers, i);
        w.flag(s.fixed_pic_rate_general_flag);
        const bool withinCvs = s.fixed_pic_rate_general_flag || s.fixed_pic_rate_within_cvs_flag;
        if (!s.fixed_pic_rate_general_flag) {
            w.flag(s.fixed_pic_rate_within_cvs_flag);
        }
        bool lowDelay = false;
        if (withinCvs) {
            w.ue(s.elemental_duration_in_tc_minus1);
        } else {
            w.flag(s.low_delay_hrd_flag);
            lowDelay = s.low_delay_hrd_flag;
        }
        uint64_t cpbCnt = 1;
        if (!lowDelay) {
            w.ue(s.cpb_cnt_minus1);
            cpbCnt = s.cpb_cnt_minus1 + 1;
        }
        if (f.nal_hrd_parameters_present_flag) {
            writeCpbList(w, s.nal, cpbCnt, f.sub_pic_hrd_params_present_flag);
        }
        if (f.vcl_hrd_parameters_present_flag) {
            writeCpbList(w, s.vcl, cpbCnt, f.sub_pic_hrd_params_present_flag);
        }
    }
}

void writeVps(BitWriter &w, const VpsFields &f) {
    w.u(4, f.vps_video_parameter_set_id);
    w.u(2, f.vps_reserved_three_2bits);
    w.u(6, f.vps_max_layers_minus1);
    w.u(3, f.vps_max_sub_layers_minus1);
    w.flag(f.vps_temporal_id_nesting_flag);
    w.u(16, f.vps_reserved_0xffff_16bits);
    const uint32_t maxSub = f.vps_max_sub_layers_minus1 & 7u;
    writeProfileTierLevel(w, f.profile_tier_level, maxSub);
    w.flag(f.vps_sub_layer_ordering_info_present_flag);
    writeOrdering(w, f.ordering, f.vps_sub_layer_ordering_info_present_flag, maxSub);
    w.u(6, f.vps_max_layer_id);
    w.ue(f.vps_num_layer_sets_minus1);
    const uint64_t layerSets = std::min<uint64_t>(f.vps_num_layer_sets_minus1, 1023);
    for (uint64_t i = 1; i <= layerSets; ++i) {
        const std::vector<bool> flags = entryOr(f.layer_id_included_flag, i - 1);
        for (uint32_t j = 0; j <= (f.vps_max_layer_id & 63u); ++j) {
            w.flag(flagOr(flags, j));
        }
    }
    w.flag(f.vps_timing_info_present_flag);
    if (f.vps_timing_info_present_flag) {
        w.u(32, f.vps_num_units_in_tick);
        w.u(32, f.vps_time_scale);
        w.flag(f.vps_poc_proportional_to_timing_flag);
        if (f.vps_poc_proportional_to_timing_flag) {
            w.ue(f.vps_num_ticks_poc_diff_one_minus1);
        }
        w.ue(f.vps_num_hrd_parameters);
        const uint64_t count = std::min<uint64_t>(f.vps_num_hrd_parameters, 1025);
        HrdFields common; // present flags carried to a structure without them
        for (uint64_t i = 0; i < count; ++i) {
            const VpsHrdFields h = entryOr(f.hrd, i);
            w.ue(h.hrd_layer_set_idx);
            const bool cprms = i == 0 || h.cprms_present_flag;
            if (i > 0) {
                w.flag(h.cprms_present_flag);
            }
            HrdFields hrd = h.hrd;
            if (cprms) {
                common = hrd;
            } else {
                hrd.nal_hrd_parameters_present_flag = common.nal_hrd_parameters_present_flag;
                hrd.vcl_hrd_parameters_present_flag = common.vcl_hrd_parameters_present_flag;
                hrd.sub_pic_hrd_params_present_flag = common.sub_pic_hrd_params_present_flag;
            }
            writeHrdParameters(w, hrd, cprms, maxSub);
        }
    }
    writeExtension(w, f.vps_extension_flag, f.vps_extension_data_flag);
}

StRpsFields explicitRps(const std::vector<int> &deltas, const std::vector<bool> &used) {
    struct Delta {
        int value;
        bool used;
    };
    std::vector<Delta> negative;
    std::vector<Delta> positive;
    for (size_t i = 0; i < deltas.size(); ++i) {
        const Delta d{deltas[i], i < used.size() ? static_cast<bool>(used[i]) : true};
        (d.value < 0 ? negative : positive).push_back(d);
    }
    std::stable_sort(negative.begin(), negative.end(),
                     [](const Delta &a, const Delta &b) { return a.value > b.value; });
    std::stable_sort(positive.begin(), positive.end(),
                     [](const Delta &a, const Delta &b) { return a.value < b.value; });
    StRpsFields f;
    int prev = 0;
    for (const Delta &d : negative) {
        f.negative.push_back({static_cast<uint64_t>(prev - d.value - 1), d.used});
        prev = d.value;
    }
    prev = 0;
    for (const Delta &d : positive) {
        // A delta of 0 has no explicit code; it is written as +1 apart.
        f.positive.push_back({static_cast<uint64_t>(std::max(d.value - prev - 1, 0)), d.used});
        prev = d.value;
    }
    return f;
}

StRpsFields predictedRps(int deltaRps, const std::vector<StRpsPredEntry> &pred,
                         uint64_t deltaIdxMinus1) {
    StRpsFields f;
    f.inter_ref_pic_set_prediction_flag = true;
    f.delta_idx_minus1 = deltaIdxMinus1;
    f.delta_rps_sign = deltaRps < 0;
    f.abs_delta_rps_minus1 = static_cast<uint64_t>(std::abs(deltaRps)) - 1;
    f.pred = pred;
    return f;
}

void writeStRefPicSet(BitWriter &w, const StRpsFields &f, uint32_t stRpsIdx,
                      uint32_t numShortTermRefPicSets) {
    if (stRpsIdx != 0) {
        w.flag(f.inter_ref_pic_set_prediction_flag);
    }
    if (stRpsIdx != 0 && f.inter_ref_pic_set_prediction_flag) {
        if (stRpsIdx == numShortTermRefPicSets) {
            w.ue(f.delta_idx_minus1);
        }
        w.flag(f.delta_rps_sign);
        w.ue(f.abs_delta_rps_minus1);
        for (const StRpsPredEntry &e : f.pred) {
            w.flag(e.used_by_curr_pic_flag);
            if (!e.used_by_curr_pic_flag) {
                w.flag(e.use_delta_flag);
            }
        }
        return;
    }
    const uint64_t numNegative = f.num_negative_pics.value_or(f.negative.size());
    const uint64_t numPositive = f.num_positive_pics.value_or(f.positive.size());
    w.ue(numNegative);
    w.ue(numPositive);
    // Entries beyond the vectors are written as default entries, up to 64.
    for (uint64_t i = 0; i < std::min<uint64_t>(numNegative, 64); ++i) {
        const StRpsDelta d = entryOr(f.negative, i);
        w.ue(d.delta_poc_minus1);
        w.flag(d.used_by_curr_pic_flag);
    }
    for (uint64_t i = 0; i < std::min<uint64_t>(numPositive, 64); ++i) {
        const StRpsDelta d = entryOr(f.positive, i);
        w.ue(d.delta_poc_minus1);
        w.flag(d.used_by_curr_pic_flag);
    }
}

void writeScalingListData(BitWriter &w, const ScalingListFields &f) {
    for (uint32_t sizeId = 0; sizeId < 4; ++sizeId) {
        const uint32_t coefNum = sizeId == 0 ? 16 : 64;
        for (uint32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            const ScalingListEntryFields &e = f.list[sizeId][matrixId];
            w.flag(e.scaling_list_pred_mode_flag);
            if (!e.scaling_list_pred_mode_flag) {
                w.ue(e.scaling_list_pred_matrix_id_delta);
                continue;
            }
            if (sizeId > 1) {
                w.se(e.scaling_list_dc_coef_minus8);
            }
            for (uint32_t i = 0; i < coefNum; ++i) {
                w.se(entryOr(e.scaling_list_delta_coef, i));
            }
        }
    }
}

void writeVui(BitWriter &w, const VuiFields &f, uint32_t maxNumSubLayersMinus1) {
    w.flag(f.aspect_ratio_info_present_flag);
    if (f.aspect_ratio_info_present_flag) {
        w.u(8, f.aspect_ratio_idc);
        if ((f.aspect_ratio_idc & 0xFFu) == 255) {
            w.u(16, f.sar_width);
            w.u(16, f.sar_height);
        }
    }
    w.flag(f.overscan_info_present_flag);
    if (f.overscan_info_present_flag) {
        w.flag(f.overscan_appropriate_flag);
    }
    w.flag(f.video_signal_type_present_flag);
    if (f.video_signal_type_present_flag) {
        w.u(3, f.video_format);
        w.flag(f.video_full_range_flag);
        w.flag(f.colour_description_present_flag);
        if (f.colour_description_present_flag) {
            w.u(8, f.colour_primaries);
            w.u(8, f.transfer_characteristics);
            w.u(8, f.matrix_coeffs);
        }
    }
    w.flag(f.chroma_loc_info_present_flag);
    if (f.chroma_loc_info_present_flag) {
        w.ue(f.chroma_sample_loc_type_top_field);
        w.ue(f.chroma_sample_loc_type_bottom_field);
    }
    w.flag(f.neutral_chroma_indication_flag);
    w.flag(f.field_seq_flag);
    w.flag(f.frame_field_info_present_flag);
    w.flag(f.default_display_window_flag);
    if (f.default_display_window_flag) {
        w.ue(f.def_disp_win_left_offset);
        w.ue(f.def_disp_win_right_offset);
        w.ue(f.def_disp_win_top_offset);
        w.ue(f.def_disp_win_bottom_offset);
    }
    w.flag(f.vui_timing_info_present_flag);
    if (f.vui_timing_info_present_flag) {
        w.u(32, f.vui_num_units_in_tick);
        w.u(32, f.vui_time_scale);
        w.flag(f.vui_poc_proportional_to_timing_flag);
        if (f.vui_poc_proportional_to_timing_flag) {
            w.ue(f.vui_num_ticks_poc_diff_one_minus1);
        }
        w.flag(f.vui_hrd_parameters_present_flag);
        if (f.vui_hrd_parameters_present_flag) {
            writeHrdParameters(w, f.hrd, true, maxNumSubLayersMinus1);
        }
    }
    w.flag(f.bitstream_restriction_flag);
    if (f.bitstream_restriction_flag) {
        w.flag(f.tiles_fixed_structure_flag);
        w.flag(f.motion_vectors_over_pic_boundaries_flag);
        w.flag(f.restricted_ref_pic_lists_flag);
        w.ue(f.min_spatial_segmentation_idc);
        w.ue(f.max_bytes_per_pic_denom);
        w.ue(f.max_bits_per_min_cu_denom);
        w.ue(f.log2_max_mv_length_horizontal);
        w.ue(f.log2_max_mv_length_vertical);
    }
}

uint32_t numShortTermRefPicSets(const SpsFields &f) {
    return static_cast<uint32_t>(f.num_short_term_ref_pic_sets.value_or(f.st_ref_pic_sets.size()));
}

void writeSps(BitWriter &w, const SpsFields &f) {
    w.u(4, f.sps_video_parameter_set_id);
    w.u(3, f.sps_max_sub_layers_minus1);
    w.flag(f.sps_temporal_id_nesting_flag);
    const uint32_t maxSub = f.sps_max_sub_layers_minus1 & 7u;
    writeProfileTierLevel(w, f.profile_tier_level, maxSub);
    w.ue(f.sps_seq_parameter_set_id);
    w.ue(f.chroma_format_idc);
    if (f.chroma_format_idc == 3) {
        w.flag(f.separate_colour_plane_flag);
    }
    w.ue(f.pic_width_in_luma_samples);
    w.ue(f.pic_height_in_luma_samples);
    w.flag(f.conformance_window_flag);
    if (f.conformance_window_flag) {
        w.ue(f.conf_win_left_offset);
        w.ue(f.conf_win_right_offset);
        w.ue(f.conf_win_top_offset);
        w.ue(f.conf_win_bottom_offset);
    }
    w.ue(f.bit_depth_luma_minus8);
    w.ue(f.bit_depth_chroma_minus8);
    w.ue(f.log2_max_pic_order_cnt_lsb_minus4);
    w.flag(f.sps_sub_layer_ordering_info_present_flag);
    writeOrdering(w, f.ordering, f.sps_sub_layer_ordering_info_present_flag, maxSub);
    w.ue(f.log2_min_luma_coding_block_size_minus3);
    w.ue(f.log2_diff_max_min_luma_coding_block_size);
    w.ue(f.log2_min_luma_transform_block_size_minus2);
    w.ue(f.log2_diff_max_min_luma_transform_block_size);
    w.ue(f.max_transform_hierarchy_depth_inter);
    w.ue(f.max_transform_hierarchy_depth_intra);
    w.flag(f.scaling_list_enabled_flag);
    if (f.scaling_list_enabled_flag) {
        w.flag(f.sps_scaling_list_data_present_flag);
        if (f.sps_scaling_list_data_present_flag) {
            writeScalingListData(w, f.scaling_list);
        }
    }
    w.flag(f.amp_enabled_flag);
    w.flag(f.sample_adaptive_offset_enabled_flag);
    w.flag(f.pcm_enabled_flag);
    if (f.pcm_enabled_flag) {
        w.u(4, f.pcm_sample_bit_depth_luma_minus1);
        w.u(4, f.pcm_sample_bit_depth_chroma_minus1);
        w.ue(f.log2_min_pcm_luma_coding_block_size_minus3);
        w.ue(f.log2_diff_max_min_pcm_luma_coding_block_size);
        w.flag(f.pcm_loop_filter_disabled_flag);
    }
    const uint32_t numSets = numShortTermRefPicSets(f);
    w.ue(numSets);
    for (uint32_t i = 0; i < std::min<uint32_t>(numSets, 65); ++i) {
        writeStRefPicSet(w, entryOr(f.st_ref_pic_sets, i), i, numSets);
    }
    w.flag(f.long_term_ref_pics_present_flag);
    if (f.long_term_ref_pics_present_flag) {
        const uint64_t numLt = f.num_long_term_ref_pics_sps.value_or(f.lt_ref_pics.size());
        w.ue(numLt);
        const auto lsbBits =
            static_cast<uint32_t>(std::min<uint64_t>(f.log2_max_pic_order_cnt_lsb_minus4 + 4, 32));
        for (uint64_t i = 0; i < std::min<uint64_t>(numLt, 33); ++i) {
            const LtRefPicSpsFields lt = entryOr(f.lt_ref_pics, i);
            w.u(lsbBits, lt.lt_ref_pic_poc_lsb_sps);
            w.flag(lt.used_by_curr_pic_lt_sps_flag);
        }
    }
    w.flag(f.sps_temporal_mvp_enabled_flag);
    w.flag(f.strong_intra_smoothing_enabled_flag);
    w.flag(f.vui_parameters_present_flag);
    if (f.vui_parameters_present_flag) {
        writeVui(w, f.vui, maxSub);
    }
    writeSpsExtensions(w, f);
}

void writePps(BitWriter &w, const PpsFields &f) {
    w.ue(f.pps_pic_parameter_set_id);
    w.ue(f.pps_seq_parameter_set_id);
    w.flag(f.dependent_slice_segments_enabled_flag);
    w.flag(f.output_flag_present_flag);
    w.u(3, f.num_extra_slice_header_bits);
    w.flag(f.sign_data_hiding_enabled_flag);
    w.flag(f.cabac_init_present_flag);
    w.ue(f.num_ref_idx_l0_default_active_minus1);
    w.ue(f.num_ref_idx_l1_default_active_minus1);
    w.se(f.init_qp_minus26);
    w.flag(f.constrained_intra_pred_flag);
    w.flag(f.transform_skip_enabled_flag);
    w.flag(f.cu_qp_delta_enabled_flag);
    if (f.cu_qp_delta_enabled_flag) {
        w.ue(f.diff_cu_qp_delta_depth);
    }
    w.se(f.pps_cb_qp_offset);
    w.se(f.pps_cr_qp_offset);
    w.flag(f.pps_slice_chroma_qp_offsets_present_flag);
    w.flag(f.weighted_pred_flag);
    w.flag(f.weighted_bipred_flag);
    w.flag(f.transquant_bypass_enabled_flag);
    w.flag(f.tiles_enabled_flag);
    w.flag(f.entropy_coding_sync_enabled_flag);
    if (f.tiles_enabled_flag) {
        w.ue(f.num_tile_columns_minus1);
        w.ue(f.num_tile_rows_minus1);
        w.flag(f.uniform_spacing_flag);
        if (!f.uniform_spacing_flag) {
            for (uint64_t i = 0; i < std::min<uint64_t>(f.num_tile_columns_minus1, 64); ++i) {
                w.ue(entryOr(f.column_width_minus1, i));
            }
            for (uint64_t i = 0; i < std::min<uint64_t>(f.num_tile_rows_minus1, 64); ++i) {
                w.ue(entryOr(f.row_height_minus1, i));
            }
        }
        if (f.num_tile_columns_minus1 != 0 || f.num_tile_rows_minus1 != 0) {
            w.flag(f.loop_filter_across_tiles_enabled_flag);
        }
    }
    w.flag(f.pps_loop_filter_across_slices_enabled_flag);
    w.flag(f.deblocking_filter_control_present_flag);
    if (f.deblocking_filter_control_present_flag) {
        w.flag(f.deblocking_filter_override_enabled_flag);
        w.flag(f.pps_deblocking_filter_disabled_flag);
        if (!f.pps_deblocking_filter_disabled_flag) {
            w.se(f.pps_beta_offset_div2);
            w.se(f.pps_tc_offset_div2);
        }
    }
    w.flag(f.pps_scaling_list_data_present_flag);
    if (f.pps_scaling_list_data_present_flag) {
        writeScalingListData(w, f.scaling_list);
    }
    w.flag(f.lists_modification_present_flag);
    w.ue(f.log2_parallel_merge_level_minus2);
    w.flag(f.slice_segment_header_extension_present_flag);
    writePpsExtensions(w, f);
}

Bytes vpsRbsp(const VpsFields &f) {
    BitWriter w;
    writeVps(w, f);
    return withTrailingBits(w);
}

Bytes spsRbsp(const SpsFields &f) {
    BitWriter w;
    writeSps(w, f);
    return withTrailingBits(w);
}

Bytes ppsRbsp(const PpsFields &f) {
    BitWriter w;
    writePps(w, f);
    return withTrailingBits(w);
}

Bytes vpsNal(const VpsFields &f) {
    return nalUnit(32, vpsRbsp(f));
}
Bytes spsNal(const SpsFields &f) {
    return nalUnit(33, spsRbsp(f));
}
Bytes ppsNal(const PpsFields &f) {
    return nalUnit(34, ppsRbsp(f));
}

HevcBitReader rbspReader(const Bytes &rbsp) {
    HevcBitReader reader;
    ZQPS_initBitReader(&reader, rbsp.data(), static_cast<int32_t>(rbsp.size()));
    return reader;
}

Bytes parameterSetPacket(const VpsFields &vps, const SpsFields &sps, const PpsFields &pps) {
    return packet({vpsNal(vps), spsNal(sps), ppsNal(pps)});
}

} // namespace zqtest
