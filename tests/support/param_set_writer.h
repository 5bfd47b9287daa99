// SPDX-License-Identifier: MIT
// Test-side writer of VPS, SPS and PPS RBSPs (H.265 clauses 7.3.2.1 to
// 7.3.2.3 with their nested structures), field by field.
//
// Every struct holds the syntax elements as H.265 names them, with defaults
// that make a valid 4:2:0 8-bit 416x240 stream (Main profile, level 2, CTB 64,
// min CB 8, log2_max_pic_order_cnt_lsb 8, two short-term sets in the SPS,
// VPS/SPS/PPS id 0). Values are written as given, also out of range: a test
// changes one field and the bits follow. Elements that H.265 writes as u(n)
// keep their low n bits; ue(v)/se(v) elements are 64-bit so that codes beyond
// what the reader accepts can be written.
//
// Counts that come with a vector (ordering entries, CPB entries, tile sizes,
// scaling list coefficients, ...) are driven by the count element; a vector
// shorter than the count is padded with default entries, a longer one is cut.
#ifndef ZQHEVC_TEST_PARAM_SET_WRITER_H
#define ZQHEVC_TEST_PARAM_SET_WRITER_H

#include <cstdint>
#include <optional>
#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"
#include "bitstream/bit_reader.h"

namespace zqtest {

// ---------------------------------------------------------------------------
// profile_tier_level( 1, maxNumSubLayersMinus1 ), clause 7.3.3

// The 88-bit profile part shared by the general and the sub-layer profiles.
struct ProfileTierFields {
    uint32_t profile_space = 0; // u(2)
    bool tier_flag = false;
    uint32_t profile_idc = 1; // u(5), Main
    // Bit 31 - j holds profile_compatibility_flag[ j ]; default: flags 1 and 2.
    uint32_t profile_compatibility_flags = 0x60000000u;
    bool progressive_source_flag = true;
    bool interlaced_source_flag = false;
    bool non_packed_constraint_flag = false;
    bool frame_only_constraint_flag = true;
    uint64_t reserved_zero_44bits = 0; // u(44)
};

struct SubLayerPtlFields {
    bool sub_layer_profile_present_flag = false;
    bool sub_layer_level_present_flag = false;
    ProfileTierFields profile;
    uint32_t sub_layer_level_idc = 60; // u(8)
};

struct ProfileTierLevelFields {
    ProfileTierFields general;
    uint32_t general_level_idc = 60; // u(8), level 2
    // Entry i for sub-layer i < maxNumSubLayersMinus1.
    std::vector<SubLayerPtlFields> sub_layers;
    uint32_t reserved_zero_2bits = 0; // u(2), each of the 8 - n fields
};

void writeProfileTier(BitWriter &w, const ProfileTierFields &f);
void writeProfileTierLevel(BitWriter &w, const ProfileTierLevelFields &f,
                           uint32_t maxNumSubLayersMinus1);

// ---------------------------------------------------------------------------
// hrd_parameters( commonInfPresentFlag, maxNumSubLayersMinus1 ), E.2.2/E.2.3

struct CpbEntryFields {
    uint64_t bit_rate_value_minus1 = 1000;
    uint64_t cpb_size_value_minus1 = 2000;
    uint64_t cpb_size_du_value_minus1 = 300; // with sub_pic_hrd_params_present_flag
    uint64_t bit_rate_du_value_minus1 = 400; // with sub_pic_hrd_params_present_flag
    bool cbr_flag = false;
};

struct SubLayerHrdFields {
    bool fixed_pic_rate_general_flag = false;
    bool fixed_pic_rate_within_cvs_flag = false; // written when general flag is 0
    uint64_t elemental_duration_in_tc_minus1 = 0;
    bool low_delay_hrd_flag = false; // written when fixed_pic_rate_within_cvs is 0
    uint64_t cpb_cnt_minus1 = 0;     // written when low_delay_hrd_flag is 0
    // cpb_cnt_minus1 + 1 entries written (1 when cpb_cnt_minus1 is not written).
    std::vector<CpbEntryFields> nal;
    std::vector<CpbEntryFields> vcl;
};

struct HrdFields {
    bool nal_hrd_parameters_present_flag = true;
    bool vcl_hrd_parameters_present_flag = false;
    bool sub_pic_hrd_params_present_flag = false;
    uint32_t tick_divisor_minus2 = 0;                          // u(8)
    uint32_t du_cpb_removal_delay_increment_length_minus1 = 0; // u(5)
    bool sub_pic_cpb_params_in_pic_timing_sei_flag = false;
    uint32_t dpb_output_delay_du_length_minus1 = 0;        // u(5)
    uint32_t bit_rate_scale = 0;                           // u(4)
    uint32_t cpb_size_scale = 0;                           // u(4)
    uint32_t cpb_size_du_scale = 0;                        // u(4)
    uint32_t initial_cpb_removal_delay_length_minus1 = 23; // u(5)
    uint32_t au_cpb_removal_delay_length_minus1 = 23;      // u(5)
    uint32_t dpb_output_delay_length_minus1 = 23;          // u(5)
    // maxNumSubLayersMinus1 + 1 entries written.
    std::vector<SubLayerHrdFields> sub_layers;
};

// The CPB lists follow the three present flags of f, also when
// commonInfPresentFlag is 0 and they are not written.
void writeHrdParameters(BitWriter &w, const HrdFields &f, bool commonInfPresentFlag,
                        uint32_t maxNumSubLayersMinus1);

// ---------------------------------------------------------------------------
// Video parameter set

struct SubLayerOrderingFields {
    uint64_t max_dec_pic_buffering_minus1 = 4;
    uint64_t max_num_reorder_pics = 0;
    uint64_t max_latency_increase_plus1 = 0;
};

struct VpsHrdFields {
    uint64_t hrd_layer_set_idx = 0;
    bool cprms_present_flag = true; // written for i > 0 only
    HrdFields hrd;
};

struct VpsFields {
    uint32_t vps_video_parameter_set_id = 0; // u(4)
    uint32_t vps_reserved_three_2bits = 3;   // u(2)
    uint32_t vps_max_layers_minus1 = 0;      // u(6)
    uint32_t vps_max_sub_layers_minus1 = 0;  // u(3)
    bool vps_temporal_id_nesting_flag = true;
    uint32_t vps_reserved_0xffff_16bits = 0xFFFF; // u(16)
    ProfileTierLevelFields profile_tier_level;
    bool vps_sub_layer_ordering_info_present_flag = true;
    // vps_max_sub_layers_minus1 + 1 entries written when the flag is 1, else 1.
    std::vector<SubLayerOrderingFields> ordering;
    uint32_t vps_max_layer_id = 0; // u(6)
    uint64_t vps_num_layer_sets_minus1 = 0;
    // [ i - 1 ][ j ] for layer set i = 1 .. vps_num_layer_sets_minus1 and
    // j = 0 .. vps_max_layer_id; missing flags are 0. At most 1024 sets are
    // written, so a count above 1023 is written without its flags' full tail.
    std::vector<std::vector<bool>> layer_id_included_flag;
    bool vps_timing_info_present_flag = false;
    uint32_t vps_num_units_in_tick = 1001; // u(32)
    uint32_t vps_time_scale = 60000;       // u(32)
    bool vps_poc_proportional_to_timing_flag = false;
    uint64_t vps_num_ticks_poc_diff_one_minus1 = 0;
    uint64_t vps_num_hrd_parameters = 0;
    // vps_num_hrd_parameters entries written (at most 1025). A structure with
    // cprms_present_flag 0 takes its present flags from the one before it.
    std::vector<VpsHrdFields> hrd;
    bool vps_extension_flag = false;
    std::vector<bool> vps_extension_data_flag; // written when the flag is 1
};

void writeVps(BitWriter &w, const VpsFields &f); // without trailing bits

// ---------------------------------------------------------------------------
// st_ref_pic_set( stRpsIdx ), clause 7.3.7

struct StRpsDelta {
    uint64_t delta_poc_minus1 = 0; // delta_poc_s0_minus1 / delta_poc_s1_minus1
    bool used_by_curr_pic_flag = true;
};

struct StRpsPredEntry {
    bool used_by_curr_pic_flag = true;
    bool use_delta_flag = true; // written when used_by_curr_pic_flag is 0
};

struct StRpsFields {
    bool inter_ref_pic_set_prediction_flag = false; // written for stRpsIdx > 0
    // Predicted sets:
    uint64_t delta_idx_minus1 = 0; // written for stRpsIdx == num_short_term_ref_pic_sets
    bool delta_rps_sign = false;
    uint64_t abs_delta_rps_minus1 = 0;
    std::vector<StRpsPredEntry> pred; // one per j = 0 .. NumDeltaPocs of the reference
    // Explicit sets; the counts default to the vector sizes.
    std::optional<uint64_t> num_negative_pics;
    std::optional<uint64_t> num_positive_pics;
    std::vector<StRpsDelta> negative; // S0, closest first
    std::vector<StRpsDelta> positive; // S1, closest first
};

// An explicit set from POC deltas such as {-1, -3, +2}: negative ones closest
// first, positive ones ascending; used gives used_by_curr_pic per delta
// (default all 1).
StRpsFields explicitRps(const std::vector<int> &deltas, const std::vector<bool> &used = {});

// A predicted set: deltaRps (not 0) and one entry per reference entry plus one.
StRpsFields predictedRps(int deltaRps, const std::vector<StRpsPredEntry> &pred,
                         uint64_t deltaIdxMinus1 = 0);

void writeStRefPicSet(BitWriter &w, const StRpsFields &f, uint32_t stRpsIdx,
                      uint32_t numShortTermRefPicSets);

// ---------------------------------------------------------------------------
// scaling_list_data( ), clause 7.3.4

struct ScalingListEntryFields {
    bool scaling_list_pred_mode_flag = false;
    uint64_t scaling_list_pred_matrix_id_delta = 0;
    int64_t scaling_list_dc_coef_minus8 = 8; // sizeId 2 and 3, explicit lists
    // coefNum (16 or 64) written; missing ones are 0.
    std::vector<int64_t> scaling_list_delta_coef;
};

struct ScalingListFields {
    // [sizeId][matrixId]; sizeId 3 writes matrixId 0 and 3 only.
    ScalingListEntryFields list[4][6];
};

void writeScalingListData(BitWriter &w, const ScalingListFields &f);

// ---------------------------------------------------------------------------
// vui_parameters( ), E.2.1

struct VuiFields {
    bool aspect_ratio_info_present_flag = false;
    uint32_t aspect_ratio_idc = 1; // u(8)
    uint32_t sar_width = 1;        // u(16), for aspect_ratio_idc 255
    uint32_t sar_height = 1;       // u(16)
    bool overscan_info_present_flag = false;
    bool overscan_appropriate_flag = false;
    bool video_signal_type_present_flag = false;
    uint32_t video_format = 5; // u(3)
    bool video_full_range_flag = false;
    bool colour_description_present_flag = false;
    uint32_t colour_primaries = 1;         // u(8)
    uint32_t transfer_characteristics = 1; // u(8)
    uint32_t matrix_coeffs = 1;            // u(8)
    bool chroma_loc_info_present_flag = false;
    uint64_t chroma_sample_loc_type_top_field = 0;
    uint64_t chroma_sample_loc_type_bottom_field = 0;
    bool neutral_chroma_indication_flag = false;
    bool field_seq_flag = false;
    bool frame_field_info_present_flag = false;
    bool default_display_window_flag = false;
    uint64_t def_disp_win_left_offset = 0;
    uint64_t def_disp_win_right_offset = 0;
    uint64_t def_disp_win_top_offset = 0;
    uint64_t def_disp_win_bottom_offset = 0;
    bool vui_timing_info_present_flag = false;
    uint32_t vui_num_units_in_tick = 1001; // u(32)
    uint32_t vui_time_scale = 60000;       // u(32)
    bool vui_poc_proportional_to_timing_flag = false;
    uint64_t vui_num_ticks_poc_diff_one_minus1 = 0;
    bool vui_hrd_parameters_present_flag = false;
    HrdFields hrd; // hrd_parameters( 1, maxNumSubLayersMinus1 )
    bool bitstream_restriction_flag = false;
    bool tiles_fixed_structure_flag = false;
    bool motion_vectors_over_pic_boundaries_flag = true;
    bool restricted_ref_pic_lists_flag = true;
    uint64_t min_spatial_segmentation_idc = 0;
    uint64_t max_bytes_per_pic_denom = 2;
    uint64_t max_bits_per_min_cu_denom = 1;
    uint64_t log2_max_mv_length_horizontal = 15;
    uint64_t log2_max_mv_length_vertical = 15;
};

void writeVui(BitWriter &w, const VuiFields &f, uint32_t maxNumSubLayersMinus1);

// ---------------------------------------------------------------------------
// Sequence parameter set

struct LtRefPicSpsFields {
    uint32_t lt_ref_pic_poc_lsb_sps = 0; // u(log2_max_pic_order_cnt_lsb)
    bool used_by_curr_pic_lt_sps_flag = true;
};

// sps_range_extension( ), clause 7.3.2.2.2
struct SpsRangeExtensionFields {
    bool transform_skip_rotation_enabled_flag = false;
    bool transform_skip_context_enabled_flag = false;
    bool implicit_rdpcm_enabled_flag = false;
    bool explicit_rdpcm_enabled_flag = false;
    bool extended_precision_processing_flag = false;
    bool intra_smoothing_disabled_flag = false;
    bool high_precision_offsets_enabled_flag = false;
    bool persistent_rice_adaptation_enabled_flag = false;
    bool cabac_bypass_alignment_enabled_flag = false;
};

// sps_scc_extension( ), clause 7.3.2.2.3. The initialisers are written with
// the bit depths and ChromaArrayType of the SPS that holds the extension.
struct SpsSccExtensionFields {
    bool sps_curr_pic_ref_enabled_flag = false;
    bool palette_mode_enabled_flag = false;
    uint64_t palette_max_size = 0;                 // with palette_mode_enabled_flag
    uint64_t delta_palette_max_predictor_size = 0; // with palette_mode_enabled_flag
    bool sps_palette_predictor_initializers_present_flag = false;
    uint64_t sps_num_palette_predictor_initializers_minus1 = 0;
    // [ comp ][ i ]: minus1 + 1 entries (at most 256) of 1 or 3 components
    // written; missing ones are 0.
    std::vector<uint32_t> sps_palette_predictor_initializer[3];
    uint32_t motion_vector_resolution_control_idc = 0; // u(2)
    bool intra_boundary_filtering_disabled_flag = false;
};

struct SpsFields {
    uint32_t sps_video_parameter_set_id = 0; // u(4)
    uint32_t sps_max_sub_layers_minus1 = 0;  // u(3)
    bool sps_temporal_id_nesting_flag = true;
    ProfileTierLevelFields profile_tier_level;
    uint64_t sps_seq_parameter_set_id = 0;
    uint64_t chroma_format_idc = 1;
    bool separate_colour_plane_flag = false; // for chroma_format_idc 3
    uint64_t pic_width_in_luma_samples = 416;
    uint64_t pic_height_in_luma_samples = 240;
    bool conformance_window_flag = false;
    uint64_t conf_win_left_offset = 0;
    uint64_t conf_win_right_offset = 0;
    uint64_t conf_win_top_offset = 0;
    uint64_t conf_win_bottom_offset = 0;
    uint64_t bit_depth_luma_minus8 = 0;
    uint64_t bit_depth_chroma_minus8 = 0;
    uint64_t log2_max_pic_order_cnt_lsb_minus4 = 4;
    bool sps_sub_layer_ordering_info_present_flag = true;
    // sps_max_sub_layers_minus1 + 1 entries written when the flag is 1, else 1.
    std::vector<SubLayerOrderingFields> ordering;
    uint64_t log2_min_luma_coding_block_size_minus3 = 0;
    uint64_t log2_diff_max_min_luma_coding_block_size = 3;
    uint64_t log2_min_luma_transform_block_size_minus2 = 0;
    uint64_t log2_diff_max_min_luma_transform_block_size = 3;
    uint64_t max_transform_hierarchy_depth_inter = 1;
    uint64_t max_transform_hierarchy_depth_intra = 1;
    bool scaling_list_enabled_flag = false;
    bool sps_scaling_list_data_present_flag = false;
    ScalingListFields scaling_list;
    bool amp_enabled_flag = true;
    bool sample_adaptive_offset_enabled_flag = true;
    bool pcm_enabled_flag = false;
    uint32_t pcm_sample_bit_depth_luma_minus1 = 7;   // u(4)
    uint32_t pcm_sample_bit_depth_chroma_minus1 = 7; // u(4)
    uint64_t log2_min_pcm_luma_coding_block_size_minus3 = 0;
    uint64_t log2_diff_max_min_pcm_luma_coding_block_size = 2;
    bool pcm_loop_filter_disabled_flag = false;
    std::optional<uint64_t> num_short_term_ref_pic_sets; // default: sets written
    // Set i is written with stRpsIdx i; default {-1} and {-1, -2}.
    std::vector<StRpsFields> st_ref_pic_sets = {explicitRps({-1}), explicitRps({-1, -2})};
    bool long_term_ref_pics_present_flag = false;
    std::optional<uint64_t> num_long_term_ref_pics_sps; // default: entries written
    std::vector<LtRefPicSpsFields> lt_ref_pics;
    bool sps_temporal_mvp_enabled_flag = true;
    bool strong_intra_smoothing_enabled_flag = true;
    bool vui_parameters_present_flag = false;
    VuiFields vui;
    // Clause 7.3.2.2.1: the flags behind sps_extension_present_flag, then each
    // extension whose flag is 1, in this order.
    bool sps_extension_present_flag = false;
    bool sps_range_extension_flag = false;
    bool sps_multilayer_extension_flag = false;
    bool sps_3d_extension_flag = false;
    bool sps_scc_extension_flag = false;
    uint32_t sps_extension_4bits = 0; // u(4)
    SpsRangeExtensionFields range_extension;
    std::vector<bool> sps_multilayer_extension; // its bits, as given
    std::vector<bool> sps_3d_extension;         // its bits, as given
    SpsSccExtensionFields scc_extension;
    std::vector<bool> sps_extension_data_flag; // written when sps_extension_4bits is not 0
};

// Number of short-term sets that the SPS announces.
uint32_t numShortTermRefPicSets(const SpsFields &f);

void writeSps(BitWriter &w, const SpsFields &f); // without trailing bits

// ---------------------------------------------------------------------------
// Picture parameter set

// pps_range_extension( ), clause 7.3.2.3.2
struct PpsRangeExtensionFields {
    uint64_t log2_max_transform_skip_block_size_minus2 = 0; // with transform_skip_enabled_flag
    bool cross_component_prediction_enabled_flag = false;
    bool chroma_qp_offset_list_enabled_flag = false;
    uint64_t diff_cu_chroma_qp_offset_depth = 0;   // with chroma_qp_offset_list_enabled_flag
    uint64_t chroma_qp_offset_list_len_minus1 = 0; // with chroma_qp_offset_list_enabled_flag
    // minus1 + 1 pairs (at most 64) written; missing entries are 0.
    std::vector<int64_t> cb_qp_offset_list;
    std::vector<int64_t> cr_qp_offset_list;
    uint64_t log2_sao_offset_scale_luma = 0;
    uint64_t log2_sao_offset_scale_chroma = 0;
};

// pps_scc_extension( ), clause 7.3.2.3.3. The initialisers are written with
// the entry bit depths given here.
struct PpsSccExtensionFields {
    bool pps_curr_pic_ref_enabled_flag = false;
    bool residual_adaptive_colour_transform_enabled_flag = false;
    // With residual_adaptive_colour_transform_enabled_flag; the defaults give offsets of 0.
    bool pps_slice_act_qp_offsets_present_flag = false;
    int64_t pps_act_y_qp_offset_plus5 = 5;
    int64_t pps_act_cb_qp_offset_plus5 = 5;
    int64_t pps_act_cr_qp_offset_plus3 = 3;
    bool pps_palette_predictor_initializers_present_flag = false;
    uint64_t pps_num_palette_predictor_initializers = 0;
    // With a number above 0:
    bool monochrome_palette_flag = false;
    uint64_t luma_bit_depth_entry_minus8 = 0;
    uint64_t chroma_bit_depth_entry_minus8 = 0; // without monochrome_palette_flag
    // [ comp ][ i ]: the number of entries (at most 256) of 1 or 3 components
    // written; missing ones are 0.
    std::vector<uint32_t> pps_palette_predictor_initializer[3];
};

struct PpsFields {
    uint64_t pps_pic_parameter_set_id = 0;
    uint64_t pps_seq_parameter_set_id = 0;
    bool dependent_slice_segments_enabled_flag = false;
    bool output_flag_present_flag = false;
    uint32_t num_extra_slice_header_bits = 0; // u(3)
    bool sign_data_hiding_enabled_flag = false;
    bool cabac_init_present_flag = false;
    uint64_t num_ref_idx_l0_default_active_minus1 = 0;
    uint64_t num_ref_idx_l1_default_active_minus1 = 0;
    int64_t init_qp_minus26 = 0;
    bool constrained_intra_pred_flag = false;
    bool transform_skip_enabled_flag = false;
    bool cu_qp_delta_enabled_flag = false;
    uint64_t diff_cu_qp_delta_depth = 0; // with cu_qp_delta_enabled_flag
    int64_t pps_cb_qp_offset = 0;
    int64_t pps_cr_qp_offset = 0;
    bool pps_slice_chroma_qp_offsets_present_flag = false;
    bool weighted_pred_flag = false;
    bool weighted_bipred_flag = false;
    bool transquant_bypass_enabled_flag = false;
    bool tiles_enabled_flag = false;
    bool entropy_coding_sync_enabled_flag = false;
    uint64_t num_tile_columns_minus1 = 0;
    uint64_t num_tile_rows_minus1 = 0;
    bool uniform_spacing_flag = true;
    std::vector<uint64_t> column_width_minus1;         // num_tile_columns_minus1 written
    std::vector<uint64_t> row_height_minus1;           // num_tile_rows_minus1 written
    bool loop_filter_across_tiles_enabled_flag = true; // with more than one tile
    bool pps_loop_filter_across_slices_enabled_flag = true;
    bool deblocking_filter_control_present_flag = false;
    bool deblocking_filter_override_enabled_flag = false;
    bool pps_deblocking_filter_disabled_flag = false;
    int64_t pps_beta_offset_div2 = 0;
    int64_t pps_tc_offset_div2 = 0;
    bool pps_scaling_list_data_present_flag = false;
    ScalingListFields scaling_list;
    bool lists_modification_present_flag = false;
    uint64_t log2_parallel_merge_level_minus2 = 0;
    bool slice_segment_header_extension_present_flag = false;
    // Clause 7.3.2.3.1: the flags behind pps_extension_present_flag, then each
    // extension whose flag is 1, in this order.
    bool pps_extension_present_flag = false;
    bool pps_range_extension_flag = false;
    bool pps_multilayer_extension_flag = false;
    bool pps_3d_extension_flag = false;
    bool pps_scc_extension_flag = false;
    uint32_t pps_extension_4bits = 0; // u(4)
    PpsRangeExtensionFields range_extension;
    std::vector<bool> pps_multilayer_extension; // its bits, as given
    std::vector<bool> pps_3d_extension;         // its bits, as given
    PpsSccExtensionFields scc_extension;
    std::vector<bool> pps_extension_data_flag; // written when pps_extension_4bits is not 0
};

void writePps(BitWriter &w, const PpsFields &f); // without trailing bits

// ---------------------------------------------------------------------------
// Whole RBSPs (with rbsp_trailing_bits) and NAL units (types 32, 33, 34).

Bytes vpsRbsp(const VpsFields &f = {});
Bytes spsRbsp(const SpsFields &f = {});
Bytes ppsRbsp(const PpsFields &f = {});
Bytes vpsNal(const VpsFields &f = {});
Bytes spsNal(const SpsFields &f = {});
Bytes ppsNal(const PpsFields &f = {});

// The three NAL units in one Annex-B packet.
Bytes parameterSetPacket(const VpsFields &vps = {}, const SpsFields &sps = {},
                         const PpsFields &pps = {});

// ---------------------------------------------------------------------------
// Running the library on what the writer makes.

// A reader over an RBSP (no NAL unit header); rbsp must outlive it.
HevcBitReader rbspReader(const Bytes &rbsp);

} // namespace zqtest

#endif
