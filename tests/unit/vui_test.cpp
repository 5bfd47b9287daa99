// SPDX-License-Identifier: MIT
// vui_parameters( ): every branch consumes exactly its bits.
#include <gtest/gtest.h>

#include <cstring>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "paramsets/vui.h"

using namespace zqtest;

namespace {

struct VuiResult {
    HevcVui vui;
    uint64_t consumed;
    uint32_t next;
};

// Parses the VUI for an SPS with the given sub-layer count; a sentinel byte
// behind it shows where the reader stopped.
VuiResult parseVui(const VuiFields &f, uint8_t spsMaxSubLayers = 1) {
    BitWriter w;
    writeVui(w, f, spsMaxSubLayers - 1u);
    w.u(8, 0xB7);
    const Bytes data = w.data();
    HevcBitReader reader = rbspReader(data);
    HevcSps sps;
    std::memset(&sps, 0, sizeof sps);
    sps.sps_max_sub_layers = spsMaxSubLayers;
    VuiResult r;
    std::memset(&r.vui, 0, sizeof r.vui);
    ZQPS_parseVui(&reader, &r.vui, &sps);
    r.consumed = ZQPS_bitsConsumed(&reader);
    r.next = ZQPS_readBits(&reader, 8);
    return r;
}

uint64_t bitsOf(const VuiFields &f, uint32_t maxSubLayersMinus1 = 0) {
    BitWriter w;
    writeVui(w, f, maxSubLayersMinus1);
    return w.bitCount();
}

TEST(Vui, EmptyVuiIsTenFlags) {
    const VuiResult r = parseVui(VuiFields{});
    EXPECT_EQ(r.consumed, 10u);
    EXPECT_EQ(r.next, 0xB7u);
}

TEST(Vui, AspectRatio) {
    VuiFields f;
    f.aspect_ratio_info_present_flag = true;
    f.aspect_ratio_idc = 1; // no SAR
    VuiResult r = parseVui(f);
    EXPECT_EQ(r.consumed, 10u + 8u);
    EXPECT_EQ(r.vui.aspect_ratio_idc, 1u);
    f.aspect_ratio_idc = 255; // EXTENDED_SAR
    f.sar_width = 0xFFFF;
    f.sar_height = 0x1234;
    r = parseVui(f);
    EXPECT_EQ(r.consumed, 10u + 8u + 32u);
    EXPECT_EQ(r.next, 0xB7u);
    EXPECT_EQ(r.vui.sar_width, 0xFFFFu);
    EXPECT_EQ(r.vui.sar_height, 0x1234u);
}

TEST(Vui, EveryBranchInSyntaxOrder) {
    VuiFields f;
    f.overscan_info_present_flag = true;
    f.overscan_appropriate_flag = true;
    f.video_signal_type_present_flag = true;
    f.video_format = 3;
    f.video_full_range_flag = true;
    f.colour_description_present_flag = true;
    f.colour_primaries = 9;
    f.transfer_characteristics = 16;
    f.matrix_coeffs = 9;
    f.chroma_loc_info_present_flag = true;
    f.chroma_sample_loc_type_top_field = 2;
    f.chroma_sample_loc_type_bottom_field = 5;
    f.neutral_chroma_indication_flag = true;
    f.field_seq_flag = true;
    f.frame_field_info_present_flag = true;
    f.default_display_window_flag = true;
    f.def_disp_win_left_offset = 1;
    f.def_disp_win_right_offset = 2;
    f.def_disp_win_top_offset = 3;
    f.def_disp_win_bottom_offset = 4;
    f.vui_timing_info_present_flag = true;
    f.vui_num_units_in_tick = 0x80000000u;
    f.vui_time_scale = 0xFFFFFFFFu;
    f.vui_poc_proportional_to_timing_flag = true;
    f.vui_num_ticks_poc_diff_one_minus1 = 6;
    f.bitstream_restriction_flag = true;
    f.tiles_fixed_structure_flag = true;
    f.min_spatial_segmentation_idc = 100;
    f.max_bytes_per_pic_denom = 3;
    f.max_bits_per_min_cu_denom = 4;
    f.log2_max_mv_length_horizontal = 13;
    f.log2_max_mv_length_vertical = 12;
    const VuiResult r = parseVui(f);
    EXPECT_EQ(r.consumed, bitsOf(f));
    EXPECT_EQ(r.next, 0xB7u);
    const HevcVui &v = r.vui;
    EXPECT_EQ(v.overscan_appropriate_flag, 1);
    EXPECT_EQ(v.video_format, 3u);
    EXPECT_EQ(v.video_full_range_flag, 1);
    EXPECT_EQ(v.colour_primaries, 9u);
    EXPECT_EQ(v.transfer_characteristics, 16u);
    EXPECT_EQ(v.matrix_coeffs, 9u);
    EXPECT_EQ(v.chroma_sample_loc_type_top_field, 2u);
    EXPECT_EQ(v.chroma_sample_loc_type_bottom_field, 5u);
    EXPECT_EQ(v.neutral_chroma_indication_flag, 1);
    EXPECT_EQ(v.field_seq_flag, 1);
    EXPECT_EQ(v.frame_field_info_present_flag, 1);
    EXPECT_EQ(v.def_disp_win_left_offset, 1u);
    EXPECT_EQ(v.def_disp_win_bottom_offset, 4u);
    EXPECT_EQ(v.vui_num_units_in_tick, 0x80000000u);
    EXPECT_EQ(v.vui_time_scale, 0xFFFFFFFFu);
    EXPECT_EQ(v.vui_num_ticks_poc_diff_one_minus1, 6u);
    EXPECT_EQ(v.vui_hrd_parameters_present_flag, 0);
    EXPECT_EQ(v.tiles_fixed_structure_flag, 1);
    EXPECT_EQ(v.motion_vectors_over_pic_boundaries_flag, 1);
    EXPECT_EQ(v.restricted_ref_pic_lists_flag, 1);
    EXPECT_EQ(v.min_spatial_segmentation_idc, 100u);
    EXPECT_EQ(v.max_bytes_per_pic_denom, 3u);
    EXPECT_EQ(v.max_bits_per_min_cu_denom, 4u);
    EXPECT_EQ(v.log2_max_mv_length_horizontal, 13u);
    EXPECT_EQ(v.log2_max_mv_length_vertical, 12u);
}

TEST(Vui, NoTimingMeansNoHrdFlag) {
    // Without timing the bit behind default_display_window_flag is
    // bitstream_restriction_flag: here 1, followed by its elements.
    VuiFields f;
    f.vui_hrd_parameters_present_flag = true; // not written
    f.bitstream_restriction_flag = true;
    const VuiResult r = parseVui(f);
    EXPECT_EQ(r.consumed, bitsOf(f));
    EXPECT_EQ(r.vui.bitstream_restriction_flag, 1);
    EXPECT_EQ(r.vui.vui_hrd_parameters_present_flag, 0);
    EXPECT_EQ(r.vui.log2_max_mv_length_vertical, 15u);
}

TEST(Vui, HrdFollowsTheSpsSubLayers) {
    VuiFields f;
    f.vui_timing_info_present_flag = true;
    f.vui_hrd_parameters_present_flag = true;
    f.hrd.vcl_hrd_parameters_present_flag = true;
    f.hrd.sub_layers.resize(3);
    f.hrd.sub_layers[2].cpb_cnt_minus1 = 1;
    f.hrd.sub_layers[2].vcl = {{}, {7, 8, 0, 0, true}};
    const VuiResult r = parseVui(f, 3);
    EXPECT_EQ(r.consumed, bitsOf(f, 2));
    EXPECT_EQ(r.next, 0xB7u);
    EXPECT_EQ(r.vui.hrd_parameters.sub_layer[2].cpb_cnt_minus1, 1u);
    EXPECT_EQ(r.vui.hrd_parameters.sub_layer[2].cpb_size_value_minus1[1][1], 8u);
    EXPECT_EQ(r.vui.hrd_parameters.sub_layer[2].cbr_flag[1][1], 1);
    // The same bits read for one sub-layer stop early.
    BitWriter w;
    writeVui(w, f, 2);
    const Bytes data = w.data();
    HevcBitReader reader = rbspReader(data);
    HevcSps sps;
    std::memset(&sps, 0, sizeof sps);
    sps.sps_max_sub_layers = 1;
    HevcVui vui;
    std::memset(&vui, 0, sizeof vui);
    ZQPS_parseVui(&reader, &vui, &sps);
    EXPECT_LT(ZQPS_bitsConsumed(&reader), w.bitCount());
}

TEST(Vui, SpsWithHrdInVuiParsesToItsEnd) {
    ContextDriver parser;
    VpsFields v;
    v.vps_max_sub_layers_minus1 = 2;
    SpsFields s;
    s.sps_max_sub_layers_minus1 = 2;
    s.vui_parameters_present_flag = true;
    s.vui.vui_timing_info_present_flag = true;
    s.vui.vui_hrd_parameters_present_flag = true;
    s.vui.hrd.sub_pic_hrd_params_present_flag = true;
    s.vui.hrd.sub_layers.resize(3);
    s.vui.hrd.sub_layers[1].cpb_cnt_minus1 = 4;
    s.vui.bitstream_restriction_flag = true;
    ASSERT_EQ(parser.feedUnits({vpsNal(v), spsNal(s)}), HEVCPARSER_OK);
    // The SPS reader's position after the VUI is checked through the end test.
    BitWriter w;
    writeSps(w, s);
    const Bytes data = spsRbsp(s); // the same bits, then rbsp_trailing_bits( )
    HevcBitReader reader = rbspReader(data);
    HevcSps sps;
    std::memset(&sps, 0, sizeof sps);
    ASSERT_EQ(ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context)), HEVCPARSER_OK);
    EXPECT_EQ(ZQPS_bitsConsumed(&reader), w.bitCount());
}

// The stored SPS keeps what describes the video (for the tools' view of the
// context); the last-read fields show that the VUI was read in order.
TEST(Vui, StoredSpsKeepsTheDescription) {
    ContextDriver parser;
    SpsFields s;
    s.vui_parameters_present_flag = true;
    s.vui.aspect_ratio_info_present_flag = true;
    s.vui.aspect_ratio_idc = 255;
    s.vui.sar_width = 64;
    s.vui.sar_height = 45;
    s.vui.video_signal_type_present_flag = true;
    s.vui.video_format = 2;
    s.vui.video_full_range_flag = true;
    s.vui.colour_description_present_flag = true;
    s.vui.colour_primaries = 9;
    s.vui.transfer_characteristics = 16;
    s.vui.matrix_coeffs = 9;
    s.vui.field_seq_flag = true;
    s.vui.vui_timing_info_present_flag = true;
    s.vui.vui_num_units_in_tick = 1001;
    s.vui.vui_time_scale = 60000;
    s.vui.bitstream_restriction_flag = true;
    ASSERT_EQ(parser.feedUnits({vpsNal(VpsFields{}), spsNal(s)}), HEVCPARSER_OK);
    const HevcSpsVuiInfo &v = parser.context->spsTable[0].vui;
    EXPECT_EQ(v.aspect_ratio_info_present_flag, 1u);
    EXPECT_EQ(v.aspect_ratio_idc, 255u);
    EXPECT_EQ(v.sar_width, 64u);
    EXPECT_EQ(v.sar_height, 45u);
    EXPECT_EQ(v.video_signal_type_present_flag, 1u);
    EXPECT_EQ(v.video_format, 2u);
    EXPECT_EQ(v.video_full_range_flag, 1u);
    EXPECT_EQ(v.colour_description_present_flag, 1u);
    EXPECT_EQ(v.colour_primaries, 9u);
    EXPECT_EQ(v.transfer_characteristics, 16u);
    EXPECT_EQ(v.matrix_coeffs, 9u);
    EXPECT_EQ(v.field_seq_flag, 1u);
    EXPECT_EQ(v.vui_timing_info_present_flag, 1u);
    EXPECT_EQ(v.vui_num_units_in_tick, 1001u);
    EXPECT_EQ(v.vui_time_scale, 60000u);

    // Without a VUI the description is all 0.
    SpsFields plain;
    ASSERT_EQ(parser.feedUnits({spsNal(plain)}), HEVCPARSER_OK);
    const HevcSpsVuiInfo zero{};
    EXPECT_EQ(std::memcmp(&parser.context->spsTable[0].vui, &zero, sizeof zero), 0);
}

} // namespace
