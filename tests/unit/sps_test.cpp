// SPDX-License-Identifier: MIT
// Sequence parameter set: parsing, range checks, storing and the size report.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"

using namespace zqtest;

namespace {

// A parser that holds the default VPS.
class SpsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(parser.feedUnits({vpsNal()}), HEVCPARSER_OK); }

    // ZQPS_parseSps on a fresh record; the record stays in sps.
    int32_t parse(const SpsFields &f) {
        rbsp = spsRbsp(f);
        HevcBitReader reader = rbspReader(rbsp);
        std::memset(&sps, 0, sizeof sps);
        const int32_t rc = ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context));
        consumed = ZQPS_bitsConsumed(&reader);
        return rc;
    }

    // Bits of the set without its trailing bits and the extension data that
    // is not read: sps_extension_data_flag, and all from a multilayer or 3D
    // extension on.
    static uint64_t readableBits(SpsFields f) {
        f.sps_extension_data_flag.clear();
        if (f.sps_multilayer_extension_flag || f.sps_3d_extension_flag) {
            f.sps_multilayer_extension.clear();
            f.sps_3d_extension.clear();
            f.sps_scc_extension_flag = false; // the flag's bit stays, its extension goes
        }
        BitWriter w;
        writeSps(w, f);
        return w.bitCount();
    }

    // The SPS through HevcParserOneFrame, with stdout captured.
    int32_t feed(const SpsFields &f) {
        testing::internal::CaptureStdout();
        const int32_t rc = parser.feedUnits({spsNal(f)});
        output = testing::internal::GetCapturedStdout();
        return rc;
    }

    ContextDriver parser;
    Bytes rbsp;
    HevcSps sps{};
    std::string output;
    uint64_t consumed = 0;
};

using Mutation = std::function<void(SpsFields &)>;

// An SCC extension alone behind the extension flags, with palette mode.
SpsSccExtensionFields &palette(SpsFields &f, uint64_t maxSize, uint64_t deltaPredictorSize) {
    f.sps_extension_present_flag = true;
    f.sps_scc_extension_flag = true;
    f.scc_extension.palette_mode_enabled_flag = true;
    f.scc_extension.palette_max_size = maxSize;
    f.scc_extension.delta_palette_max_predictor_size = deltaPredictorSize;
    return f.scc_extension;
}

// With count predictor initialisers of each component.
void initializers(SpsFields &f, uint64_t count) {
    SpsSccExtensionFields &e = palette(f, 64, 64);
    e.sps_palette_predictor_initializers_present_flag = true;
    e.sps_num_palette_predictor_initializers_minus1 = count - 1;
    for (auto &comp : e.sps_palette_predictor_initializer) {
        // All ones: read with a wrong width or count, they run into
        // motion_vector_resolution_control_idc, which then reads 3.
        comp.assign(count, 0xFFF);
    }
    e.motion_vector_resolution_control_idc = 2;
    e.intra_boundary_filtering_disabled_flag = true;
}

// A multilayer or a 3D extension (its bits given), then an SCC extension
// that the library would refuse if it read it.
void stopBeforeScc(SpsFields &f, bool multilayer) {
    f.sps_extension_present_flag = true;
    f.sps_range_extension_flag = true;
    f.range_extension.cabac_bypass_alignment_enabled_flag = true;
    (multilayer ? f.sps_multilayer_extension_flag : f.sps_3d_extension_flag) = true;
    (multilayer ? f.sps_multilayer_extension : f.sps_3d_extension) = {true, false, true};
    f.sps_scc_extension_flag = true;
    f.scc_extension.motion_vector_resolution_control_idc = 3;
    f.sps_extension_4bits = 1;
    f.sps_extension_data_flag = {false, false, false};
}

struct SpsCase {
    const char *name;
    Mutation mutate;
    int32_t code; // internal result of ZQPS_parseSps
};

// Each case changes the default stream in one element (and what that element
// needs to be reachable). Accepted boundaries stand beside refused ones.
const SpsCase kSpsCases[] = {
    {"max_sub_layers_minus1_6", [](SpsFields &f) { f.sps_max_sub_layers_minus1 = 6; },
     HEVCPARSER_OK},
    {"max_sub_layers_minus1_7", [](SpsFields &f) { f.sps_max_sub_layers_minus1 = 7; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"nesting_0_one_sub_layer", [](SpsFields &f) { f.sps_temporal_id_nesting_flag = false; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"nesting_0_vps_nesting_1",
     [](SpsFields &f) {
         f.sps_max_sub_layers_minus1 = 1;
         f.sps_temporal_id_nesting_flag = false;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"sps_id_15", [](SpsFields &f) { f.sps_seq_parameter_set_id = 15; }, HEVCPARSER_OK},
    {"sps_id_16", [](SpsFields &f) { f.sps_seq_parameter_set_id = 16; }, HEVCPARSER_ERR_SPS_VALUE},
    {"chroma_3", [](SpsFields &f) { f.chroma_format_idc = 3; }, HEVCPARSER_OK},
    {"chroma_4", [](SpsFields &f) { f.chroma_format_idc = 4; }, HEVCPARSER_ERR_SPS_VALUE},
    {"width_0", [](SpsFields &f) { f.pic_width_in_luma_samples = 0; }, HEVCPARSER_ERR_SPS_VALUE},
    {"width_65528", [](SpsFields &f) { f.pic_width_in_luma_samples = 65528; }, HEVCPARSER_OK},
    {"width_65536", [](SpsFields &f) { f.pic_width_in_luma_samples = 65536; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"height_65536", [](SpsFields &f) { f.pic_height_in_luma_samples = 65536; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"height_0", [](SpsFields &f) { f.pic_height_in_luma_samples = 0; }, HEVCPARSER_ERR_SPS_VALUE},
    // The conformance window leaves a sample of each dimension: 4:2:0 offsets
    // count two samples (416x240).
    {"window_leaves_2_columns",
     [](SpsFields &f) {
         f.conformance_window_flag = true;
         f.conf_win_left_offset = 100;
         f.conf_win_right_offset = 107;
     },
     HEVCPARSER_OK},
    {"window_crops_all_columns",
     [](SpsFields &f) {
         f.conformance_window_flag = true;
         f.conf_win_left_offset = 100;
         f.conf_win_right_offset = 108;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"window_crops_all_rows",
     [](SpsFields &f) {
         f.conformance_window_flag = true;
         f.conf_win_bottom_offset = 120;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"window_wraps_32_bits",
     [](SpsFields &f) {
         f.conformance_window_flag = true;
         f.conf_win_top_offset = 0x80000000u;
         f.conf_win_bottom_offset = 0x80000000u;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"dec_pic_buffering_16",
     [](SpsFields &f) {
         f.ordering = {{15, 0, 0}};
     },
     HEVCPARSER_OK},
    {"dec_pic_buffering_17",
     [](SpsFields &f) {
         f.ordering = {{16, 0, 0}};
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"dec_pic_buffering_21",
     [](SpsFields &f) {
         f.ordering = {{20, 0, 0}};
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"reorder_above_dec_pic_buffering",
     [](SpsFields &f) {
         f.ordering = {{4, 5, 0}};
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"latency_2_32_minus_1",
     [](SpsFields &f) {
         f.ordering = {{4, 0, 0xFFFFFFFFu}};
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"1080_min_cb_8",
     [](SpsFields &f) {
         f.pic_width_in_luma_samples = 1920;
         f.pic_height_in_luma_samples = 1080;
     },
     HEVCPARSER_OK},
    {"1080_min_cb_16",
     [](SpsFields &f) {
         f.pic_width_in_luma_samples = 1920;
         f.pic_height_in_luma_samples = 1080;
         f.log2_min_luma_coding_block_size_minus3 = 1;
         f.log2_diff_max_min_luma_coding_block_size = 2;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"bit_depth_luma_8", [](SpsFields &f) { f.bit_depth_luma_minus8 = 8; }, HEVCPARSER_OK},
    {"bit_depth_chroma_8", [](SpsFields &f) { f.bit_depth_chroma_minus8 = 8; }, HEVCPARSER_OK},
    {"bit_depth_luma_9", [](SpsFields &f) { f.bit_depth_luma_minus8 = 9; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"bit_depth_chroma_9", [](SpsFields &f) { f.bit_depth_chroma_minus8 = 9; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"poc_lsb_minus4_12", [](SpsFields &f) { f.log2_max_pic_order_cnt_lsb_minus4 = 12; },
     HEVCPARSER_OK},
    {"poc_lsb_minus4_13", [](SpsFields &f) { f.log2_max_pic_order_cnt_lsb_minus4 = 13; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"ctb_16",
     [](SpsFields &f) {
         f.log2_diff_max_min_luma_coding_block_size = 1;
         f.log2_diff_max_min_luma_transform_block_size = 2;
         f.max_transform_hierarchy_depth_inter = 2;
         f.max_transform_hierarchy_depth_intra = 2;
     },
     HEVCPARSER_OK},
    {"ctb_8", [](SpsFields &f) { f.log2_diff_max_min_luma_coding_block_size = 0; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"ctb_128", [](SpsFields &f) { f.log2_diff_max_min_luma_coding_block_size = 4; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"ctb_shift_huge", [](SpsFields &f) { f.log2_min_luma_coding_block_size_minus3 = 0xFFFFFFF0u; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"min_tb_equals_min_cb", // MinTbLog2SizeY must stay below MinCbLog2SizeY
     [](SpsFields &f) {
         f.log2_min_luma_transform_block_size_minus2 = 1;
         f.log2_diff_max_min_luma_transform_block_size = 2;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"min_tb_above_min_cb",
     [](SpsFields &f) {
         f.log2_min_luma_transform_block_size_minus2 = 2;
         f.log2_diff_max_min_luma_transform_block_size = 1;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"max_tb_64", [](SpsFields &f) { f.log2_diff_max_min_luma_transform_block_size = 4; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"max_tb_above_ctb",
     [](SpsFields &f) {
         f.log2_diff_max_min_luma_coding_block_size = 1; // CTB 16, MaxTb 32
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"depth_inter_4", [](SpsFields &f) { f.max_transform_hierarchy_depth_inter = 4; },
     HEVCPARSER_OK},
    {"depth_inter_5", [](SpsFields &f) { f.max_transform_hierarchy_depth_inter = 5; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"depth_intra_4", [](SpsFields &f) { f.max_transform_hierarchy_depth_intra = 4; },
     HEVCPARSER_OK},
    {"depth_intra_5", [](SpsFields &f) { f.max_transform_hierarchy_depth_intra = 5; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"pcm_depth_8",
     [](SpsFields &f) {
         f.pcm_enabled_flag = true;
         f.pcm_sample_bit_depth_luma_minus1 = 7;
         f.pcm_sample_bit_depth_chroma_minus1 = 7;
     },
     HEVCPARSER_OK},
    {"pcm_luma_depth_9",
     [](SpsFields &f) {
         f.pcm_enabled_flag = true;
         f.pcm_sample_bit_depth_luma_minus1 = 8;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"pcm_chroma_depth_9",
     [](SpsFields &f) {
         f.pcm_enabled_flag = true;
         f.pcm_sample_bit_depth_chroma_minus1 = 8;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"st_rps_64", [](SpsFields &f) { f.st_ref_pic_sets.assign(64, explicitRps({-1})); },
     HEVCPARSER_OK},
    {"st_rps_65", [](SpsFields &f) { f.st_ref_pic_sets.assign(65, explicitRps({-1})); },
     HEVCPARSER_ERR_SPS_VALUE},
    {"st_rps_too_big",
     [](SpsFields &f) {
         f.st_ref_pic_sets = {explicitRps({-1, -2, -3, -4, -5})};
     },
     HEVCPARSER_ERR_ST_RPS},
    {"lt_32",
     [](SpsFields &f) {
         f.long_term_ref_pics_present_flag = true;
         f.lt_ref_pics.assign(32, {});
     },
     HEVCPARSER_OK},
    {"lt_33",
     [](SpsFields &f) {
         f.long_term_ref_pics_present_flag = true;
         f.lt_ref_pics.assign(33, {});
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"scaling_list_dc_0",
     [](SpsFields &f) {
         f.scaling_list_enabled_flag = true;
         f.sps_scaling_list_data_present_flag = true;
         f.scaling_list.list[2][0].scaling_list_pred_mode_flag = true;
         f.scaling_list.list[2][0].scaling_list_dc_coef_minus8 = -8;
     },
     HEVCPARSER_ERR_SCALING_LIST},
    {"vui_scaling_list_extension",
     [](SpsFields &f) {
         f.vui_parameters_present_flag = true;
         f.vui.vui_timing_info_present_flag = true;
         f.vui.vui_hrd_parameters_present_flag = true;
         f.scaling_list_enabled_flag = true;
         f.sps_scaling_list_data_present_flag = true;
         f.sps_extension_present_flag = true;
         f.sps_extension_4bits = 0xA;
         f.sps_extension_data_flag = {true, false, true};
     },
     HEVCPARSER_OK},
    {"scaling_list_enabled_without_data", [](SpsFields &f) { f.scaling_list_enabled_flag = true; },
     HEVCPARSER_OK},
    // Extensions (H.265 7.3.2.2.1 to 7.3.2.2.3).
    {"range_extension_and_data",
     [](SpsFields &f) {
         f.sps_extension_present_flag = true;
         f.sps_range_extension_flag = true;
         f.range_extension.transform_skip_rotation_enabled_flag = true;
         f.range_extension.cabac_bypass_alignment_enabled_flag = true;
         f.sps_extension_4bits = 0xF;
         f.sps_extension_data_flag = {true, true};
     },
     HEVCPARSER_OK},
    {"range_and_scc_extension",
     [](SpsFields &f) {
         f.sps_range_extension_flag = true;
         palette(f, 0, 0).motion_vector_resolution_control_idc = 1;
     },
     HEVCPARSER_OK},
    {"palette_max_size_64", [](SpsFields &f) { palette(f, 64, 0); }, HEVCPARSER_OK},
    {"palette_max_size_65", [](SpsFields &f) { palette(f, 65, 0); }, HEVCPARSER_ERR_SPS_VALUE},
    {"palette_max_size_0_delta_1", [](SpsFields &f) { palette(f, 0, 1); },
     HEVCPARSER_ERR_SPS_VALUE},
    {"palette_predictor_128", [](SpsFields &f) { palette(f, 64, 64); }, HEVCPARSER_OK},
    {"palette_predictor_129", [](SpsFields &f) { palette(f, 64, 65); }, HEVCPARSER_ERR_SPS_VALUE},
    {"palette_initializers_without_palette",
     [](SpsFields &f) { palette(f, 0, 0).sps_palette_predictor_initializers_present_flag = true; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"palette_initializers_6_of_6",
     [](SpsFields &f) {
         SpsSccExtensionFields &e = palette(f, 4, 2);
         e.sps_palette_predictor_initializers_present_flag = true;
         e.sps_num_palette_predictor_initializers_minus1 = 5;
     },
     HEVCPARSER_OK},
    {"palette_initializers_7_of_6",
     [](SpsFields &f) {
         SpsSccExtensionFields &e = palette(f, 4, 2);
         e.sps_palette_predictor_initializers_present_flag = true;
         e.sps_num_palette_predictor_initializers_minus1 = 6;
     },
     HEVCPARSER_ERR_SPS_VALUE},
    {"palette_initializers_128_444_12_10_bits",
     [](SpsFields &f) {
         f.chroma_format_idc = 3;
         f.bit_depth_luma_minus8 = 4;
         f.bit_depth_chroma_minus8 = 2;
         initializers(f, 128);
     },
     HEVCPARSER_OK},
    {"palette_initializers_monochrome_10_bits",
     [](SpsFields &f) {
         f.chroma_format_idc = 0;
         f.bit_depth_luma_minus8 = 2;
         initializers(f, 3);
     },
     HEVCPARSER_OK},
    {"palette_initializers_separate_planes",
     [](SpsFields &f) {
         f.chroma_format_idc = 3;
         f.separate_colour_plane_flag = true;
         initializers(f, 3);
     },
     HEVCPARSER_OK},
    {"mv_resolution_control_2",
     [](SpsFields &f) { palette(f, 0, 0).motion_vector_resolution_control_idc = 2; },
     HEVCPARSER_OK},
    {"mv_resolution_control_3",
     [](SpsFields &f) { palette(f, 0, 0).motion_vector_resolution_control_idc = 3; },
     HEVCPARSER_ERR_SPS_VALUE},
    {"multilayer_stops_before_scc", [](SpsFields &f) { stopBeforeScc(f, true); }, HEVCPARSER_OK},
    {"3d_stops_before_scc", [](SpsFields &f) { stopBeforeScc(f, false); }, HEVCPARSER_OK},
};

void PrintTo(const SpsCase &c, std::ostream *os) {
    *os << c.name;
}

class SpsRangeTest : public SpsTest, public testing::WithParamInterface<SpsCase> {};

TEST_P(SpsRangeTest, InternalAndHostResult) {
    SpsFields f;
    GetParam().mutate(f);
    EXPECT_EQ(parse(f), GetParam().code);
    if (GetParam().code == HEVCPARSER_OK) {
        EXPECT_EQ(consumed, readableBits(f)); // every element, none beyond
    }
    EXPECT_EQ(feed(f), GetParam().code == HEVCPARSER_OK ? HEVCPARSER_OK : HEVCPARSER_ERR_SPS_NAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpsRangeTest, testing::ValuesIn(kSpsCases),
                         [](const testing::TestParamInfo<SpsCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(SpsTest, DefaultParameterSetsParse) {
    EXPECT_EQ(parser.feed(parameterSetPacket()), HEVCPARSER_OK);
    EXPECT_EQ(parser.info.width, 416);
    EXPECT_EQ(parser.info.height, 240);
    const HevcSps &s = parser.context->spsTable[0];
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(parser.context->currentSps, &s);
    EXPECT_EQ(s.vps, &parser.context->vpsTable[0]);
    EXPECT_EQ(s.chroma_format_idc, 1);
    EXPECT_EQ(s.MinCbLog2SizeY, 3);
    EXPECT_EQ(s.CtbLog2SizeY, 6);
    EXPECT_EQ(s.CtbSizeY, 64);
    EXPECT_EQ(s.MinTbLog2SizeY, 2);
    EXPECT_EQ(s.MaxTbLog2SizeY, 5);
    EXPECT_EQ(s.max_transform_hierarchy_depth_inter, 1);
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 8);
    EXPECT_EQ(s.MaxPicOrderCntLsb, 256);
    EXPECT_EQ(s.BitDepthY, 8);
    EXPECT_EQ(s.sps_max_dec_pic_buffering[0], 5);
    ASSERT_EQ(s.num_short_term_ref_pic_sets, 2u);
    EXPECT_EQ(s.st_ref_pic_set[1].NumNegativePics, 2);
    EXPECT_EQ(s.st_ref_pic_set[1].DeltaPoc[1], -2);
    EXPECT_EQ(s.sps_temporal_mvp_enabled_flag, 1);
    EXPECT_EQ(parser.context->ppsTable[0].valid, 1);
    EXPECT_EQ(parser.context->ppsTable[0].sps, &s);
}

TEST_F(SpsTest, MissingVpsIsReportedAndNothingIsStored) {
    SpsFields f;
    f.sps_video_parameter_set_id = 3;
    parser.info.width = 11;
    parser.info.height = 22;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "valid of vps error, the vps id is: 3\n"
                      "[HevcParse]: Parse error! the error type is -2 \n");
    EXPECT_EQ(parser.context->spsTable[0].valid, 0);
    EXPECT_EQ(parser.context->currentSps, nullptr);
    EXPECT_EQ(parser.info.width, 11);
    EXPECT_EQ(parser.info.height, 22);
}

TEST_F(SpsTest, IdentifierAboveFifteenLeavesTableAndSize) {
    ASSERT_EQ(parser.feedUnits({spsNal()}), HEVCPARSER_OK);
    const HevcSps *before = parser.context->currentSps;
    SpsFields f;
    f.sps_seq_parameter_set_id = 16; // low bits 0 would name slot 0
    f.pic_width_in_luma_samples = 64;
    parser.info.width = 5;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(parser.context->currentSps, before);
    EXPECT_EQ(parser.context->spsTable[0].pic_width_in_luma_samples, 416);
    EXPECT_EQ(parser.info.width, 5);
}

TEST_F(SpsTest, FailedChromaFormatIsStoredButSizeIsKept) {
    for (uint64_t chroma : {4ull, 259ull}) { // 259 keeps 3 in its low bits
        SpsFields f;
        f.sps_seq_parameter_set_id = 2;
        f.chroma_format_idc = chroma;
        parser.info.width = 7;
        parser.info.height = 8;
        EXPECT_EQ(feed(f), HEVCPARSER_ERR_SPS_NAL);
        const HevcSps &s = parser.context->spsTable[2];
        EXPECT_EQ(s.valid, 1);
        EXPECT_GT(s.chroma_format_idc, 3);
        EXPECT_EQ(parser.context->currentSps, &s);
        EXPECT_EQ(parser.info.width, 7);
        EXPECT_EQ(parser.info.height, 8);
    }
}

// A step that reads several elements reads all of them before it judges any:
// the record of a failed SPS keeps the ones beside the failing element.
TEST_F(SpsTest, FailingStepKeepsTheElementsReadBesideIt) {
    struct Case {
        const char *name;
        Mutation mutate;
        std::function<void(const HevcSps &)> check;
    };
    const Case cases[] = {
        {"width 0", [](SpsFields &f) { f.pic_width_in_luma_samples = 0; },
         [](const HevcSps &s) { EXPECT_EQ(s.pic_height_in_luma_samples, 240); }},
        {"luma depth 9",
         [](SpsFields &f) {
             f.bit_depth_luma_minus8 = 9;
             f.bit_depth_chroma_minus8 = 2;
         },
         [](const HevcSps &s) {
             EXPECT_EQ(s.bit_depth_chroma_minus8, 2);
             EXPECT_EQ(s.BitDepthY, 0); // derived behind the test
         }},
        {"1080 in 16x16 blocks",
         [](SpsFields &f) {
             f.pic_height_in_luma_samples = 1080;
             f.log2_min_luma_coding_block_size_minus3 = 1;
             f.log2_diff_max_min_luma_coding_block_size = 2;
             f.log2_diff_max_min_luma_transform_block_size = 2;
         },
         [](const HevcSps &s) {
             EXPECT_EQ(s.MinTbLog2SizeY, 2);
             EXPECT_EQ(s.log2_diff_max_min_luma_transform_block_size, 2);
             EXPECT_EQ(s.CtbLog2SizeY, 0);
         }},
        {"MinTb above MinCb",
         [](SpsFields &f) {
             f.log2_min_luma_transform_block_size_minus2 = 2;
             f.log2_diff_max_min_luma_transform_block_size = 1;
             f.max_transform_hierarchy_depth_intra = 2;
         },
         [](const HevcSps &s) {
             EXPECT_EQ(s.CtbLog2SizeY, 6);
             EXPECT_EQ(s.CtbSizeY, 64);
             EXPECT_EQ(s.MaxTbLog2SizeY, 5);
             EXPECT_EQ(s.max_transform_hierarchy_depth_intra, 2);
         }},
        {"inter depth 5",
         [](SpsFields &f) {
             f.max_transform_hierarchy_depth_inter = 5;
             f.max_transform_hierarchy_depth_intra = 3;
         },
         [](const HevcSps &s) { EXPECT_EQ(s.max_transform_hierarchy_depth_intra, 3); }},
        {"PCM luma depth 9",
         [](SpsFields &f) {
             f.pcm_enabled_flag = true;
             f.pcm_sample_bit_depth_luma_minus1 = 8;
             f.pcm_sample_bit_depth_chroma_minus1 = 5;
             f.pcm_loop_filter_disabled_flag = true;
         },
         [](const HevcSps &s) {
             EXPECT_EQ(s.PcmBitDepthC, 6);
             EXPECT_EQ(s.Log2MaxIpcmCbSizeY, 5);
             EXPECT_EQ(s.pcm_loop_filter_disabled_flag, 1);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SpsFields f;
        c.mutate(f);
        EXPECT_EQ(parse(f), HEVCPARSER_ERR_SPS_VALUE);
        c.check(sps);
    }
    // The host sees the height of an SPS whose width failed.
    SpsFields f;
    f.pic_width_in_luma_samples = 0;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(parser.info.width, 0);
    EXPECT_EQ(parser.info.height, 240);
}

TEST_F(SpsTest, SizeAfterFailedSpsComesFromStoredRecord) {
    SpsFields f;
    f.pic_width_in_luma_samples = 1920;
    f.pic_height_in_luma_samples = 1088;
    f.conformance_window_flag = true;
    f.conf_win_right_offset = 8;
    f.conf_win_bottom_offset = 4;
    f.bit_depth_luma_minus8 = 9;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_SPS_NAL);
    EXPECT_EQ(parser.info.width, 1904);
    EXPECT_EQ(parser.info.height, 1080);
    const HevcSps &s = parser.context->spsTable[0];
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.bit_depth_luma_minus8, 9);
    EXPECT_EQ(s.BitDepthY, 0); // behind the failure
    EXPECT_EQ(s.num_short_term_ref_pic_sets, 0u);
}

TEST_F(SpsTest, ConformanceWindowCropsByChromaFormat) {
    struct Case {
        uint64_t chroma;
        uint64_t left, top, bottom;
        int32_t width, height;
    };
    const Case cases[] = {
        {1, 0, 0, 4, 1920, 1080}, // 4:2:0 bottom 4: 8 lines
        {2, 4, 0, 0, 1912, 1088}, // 4:2:2 left 4: 8 columns
        {2, 0, 4, 0, 1920, 1084}, // 4:2:2 top 4: 4 lines
        {0, 4, 4, 0, 1916, 1084}, // 4:0:0 counts in luma samples
    };
    for (const Case &c : cases) {
        SpsFields f;
        f.chroma_format_idc = c.chroma;
        f.pic_width_in_luma_samples = 1920;
        f.pic_height_in_luma_samples = 1088;
        f.conformance_window_flag = true;
        f.conf_win_left_offset = c.left;
        f.conf_win_top_offset = c.top;
        f.conf_win_bottom_offset = c.bottom;
        EXPECT_EQ(feed(f), HEVCPARSER_OK);
        EXPECT_EQ(parser.info.width, c.width) << c.chroma;
        EXPECT_EQ(parser.info.height, c.height) << c.chroma;
        EXPECT_EQ(parser.context->spsTable[0].conf_win_bottom_offset,
                  static_cast<int32_t>(c.bottom));
    }
}

TEST_F(SpsTest, SeparateColourPlaneOnlyForChroma3) {
    SpsFields f;
    f.chroma_format_idc = 3;
    f.separate_colour_plane_flag = true;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(sps.separate_colour_plane_flag, 1);
    // For 4:2:2 the writer leaves the flag out; a parser that read it anyway
    // would be one bit off and fail further on.
    f.chroma_format_idc = 2;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(sps.separate_colour_plane_flag, 0);
}

TEST_F(SpsTest, SubLayersDriveProfileAndOrdering) {
    // Seven sub-layers under a VPS that does not nest: the PTL carries
    // sub-layer flags and one level, the ordering loop seven triples.
    ASSERT_EQ(parser.feedUnits({vpsNal([] {
        VpsFields v;
        v.vps_max_sub_layers_minus1 = 6;
        v.vps_temporal_id_nesting_flag = false;
        return v;
    }())}),
              HEVCPARSER_OK);
    SpsFields f;
    f.sps_max_sub_layers_minus1 = 6;
    f.sps_temporal_id_nesting_flag = false;
    f.profile_tier_level.sub_layers.resize(6);
    f.profile_tier_level.sub_layers[5].sub_layer_level_present_flag = true;
    f.profile_tier_level.sub_layers[5].sub_layer_level_idc = 93;
    f.profile_tier_level.sub_layers[2].sub_layer_profile_present_flag = true;
    for (uint32_t i = 0; i < 7; ++i) {
        f.ordering.push_back({i + 1, i, 10 + i});
    }
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(sps.sps_max_sub_layers, 7);
    EXPECT_EQ(sps.profile_tier_level.sub_layer[5].level_idc, 93);
    EXPECT_EQ(sps.profile_tier_level.sub_layer[2].profile_idc, 1);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sps.sps_max_dec_pic_buffering[i], i + 2);
        EXPECT_EQ(sps.sps_max_num_reorder_pics[i], i);
        EXPECT_EQ(sps.sps_max_latency_increase_plus1[i], 10 + i);
    }

    // Without ordering info one triple serves all sub-layers.
    f.sps_max_sub_layers_minus1 = 2;
    f.sps_sub_layer_ordering_info_present_flag = false;
    f.ordering = {{6, 2, 3}};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sps.sps_max_dec_pic_buffering[i], 7);
        EXPECT_EQ(sps.sps_max_num_reorder_pics[i], 2);
        EXPECT_EQ(sps.sps_max_latency_increase_plus1[i], 3);
    }
    EXPECT_EQ(sps.sps_max_dec_pic_buffering[3], 0);
}

TEST_F(SpsTest, LongTermCandidatesUseLsbWidth) {
    SpsFields f;
    f.log2_max_pic_order_cnt_lsb_minus4 = 12; // 16 bits
    f.long_term_ref_pics_present_flag = true;
    f.lt_ref_pics = {{0xBEEF, true}, {0x0001, false}, {0xFFFF, true}};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(sps.MaxPicOrderCntLsb, 65536);
    ASSERT_EQ(sps.num_long_term_ref_pics_sps, 3u);
    EXPECT_EQ(sps.lt_ref_pic_poc_lsb_sps[0], 0xBEEF);
    EXPECT_EQ(sps.used_by_curr_pic_lt_sps_flag[1], 0);
    EXPECT_EQ(sps.lt_ref_pic_poc_lsb_sps[2], 0xFFFF);
    EXPECT_EQ(sps.sps_temporal_mvp_enabled_flag, 1); // read right behind them
}

TEST_F(SpsTest, PcmFieldsAreDerived) {
    SpsFields f;
    f.pcm_enabled_flag = true;
    f.pcm_sample_bit_depth_luma_minus1 = 7;
    f.pcm_sample_bit_depth_chroma_minus1 = 5;
    f.log2_min_pcm_luma_coding_block_size_minus3 = 0;
    f.log2_diff_max_min_pcm_luma_coding_block_size = 2;
    f.pcm_loop_filter_disabled_flag = true;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(sps.PcmBitDepthY, 8);
    EXPECT_EQ(sps.PcmBitDepthC, 6);
    EXPECT_EQ(sps.Log2MinIpcmCbSizeY, 3);
    EXPECT_EQ(sps.Log2MaxIpcmCbSizeY, 5);
    EXPECT_EQ(sps.pcm_loop_filter_disabled_flag, 1);
}

TEST_F(SpsTest, TruncatedSpsIsStoredWithBitstreamError) {
    // The last byte holds only the closing flags, which read as 0 when cut.
    BitWriter w;
    writeSps(w, SpsFields{});
    Bytes cut = w.data();
    cut.pop_back();
    const Bytes unit = nalUnit(33, cut);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({unit}), HEVCPARSER_ERR_SPS_NAL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.context->spsTable[0].valid, 1);
    EXPECT_EQ(parser.info.width, 416);

    HevcBitReader reader = rbspReader(cut);
    std::memset(&sps, 0, sizeof sps);
    EXPECT_EQ(ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context)),
              HEVCPARSER_ERR_BITSTREAM);
}

// An SPS whose last element ends on a byte boundary still needs its
// rbsp_trailing_bits( ): without the stop byte it is refused, with it it
// passes, and one more element's worth of bits is an overread either way.
TEST_F(SpsTest, LastElementOnAByteBoundaryNeedsItsStopBit) {
    // Choose a number of 9-bit long-term candidates that makes
    // sps_extension_flag the last bit of a byte.
    SpsFields f;
    f.long_term_ref_pics_present_flag = true;
    BitWriter w;
    for (size_t count = 0; count < 16; ++count) {
        f.lt_ref_pics.assign(count, {});
        w = BitWriter();
        writeSps(w, f);
        if (w.byteAligned()) {
            break;
        }
    }
    ASSERT_TRUE(w.byteAligned());
    const auto parseOf = [this](const Bytes &data) {
        HevcBitReader reader = rbspReader(data);
        std::memset(&sps, 0, sizeof sps);
        testing::internal::CaptureStdout();
        const int32_t rc = ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context));
        testing::internal::GetCapturedStdout();
        return rc;
    };
    Bytes data = w.data();
    EXPECT_EQ(parseOf(data), HEVCPARSER_ERR_BITSTREAM);
    EXPECT_EQ(parseOf(concat({data, {0x80}})), HEVCPARSER_OK);
    data.pop_back();
    EXPECT_EQ(parseOf(data), HEVCPARSER_ERR_BITSTREAM);
}

TEST_F(SpsTest, FailedSpsReplacesSlotAndStaysValid) {
    SpsFields good;
    good.sps_seq_parameter_set_id = 4;
    good.long_term_ref_pics_present_flag = true;
    good.lt_ref_pics = {{3, true}};
    ASSERT_EQ(feed(good), HEVCPARSER_OK);
    SpsFields bad = good;
    bad.log2_max_pic_order_cnt_lsb_minus4 = 13;
    EXPECT_EQ(feed(bad), HEVCPARSER_ERR_SPS_NAL);
    const HevcSps &s = parser.context->spsTable[4];
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(parser.context->currentSps, &s);
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 17); // the failing value
    EXPECT_EQ(s.long_term_ref_pics_present_flag, 0);
    EXPECT_EQ(s.num_short_term_ref_pic_sets, 0u);
    // A PPS may name it.
    PpsFields p;
    p.pps_seq_parameter_set_id = 4;
    testing::internal::CaptureStdout();
    const int32_t rc = parser.feedUnits({ppsNal(p)});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, HEVCPARSER_ERR_PPS_NAL); // CtbLog2SizeY 0 refuses any merge level
    EXPECT_EQ(parser.context->ppsTable[0].sps, &s);
}

// The VUI leaves the rest of the record alone.
TEST_F(SpsTest, VuiLeavesTheRecordAlone) {
    SpsFields plain;
    SpsFields withVui;
    withVui.vui_parameters_present_flag = true;
    withVui.vui.aspect_ratio_info_present_flag = true;
    withVui.vui.aspect_ratio_idc = 255;
    withVui.vui.vui_timing_info_present_flag = true;
    withVui.vui.vui_hrd_parameters_present_flag = true;
    withVui.vui.bitstream_restriction_flag = true;
    ASSERT_EQ(parser.feedUnits({spsNal(plain)}), HEVCPARSER_OK);
    HevcSps first;
    std::memcpy(&first, &parser.context->spsTable[0], sizeof first);
    ASSERT_EQ(parser.feedUnits({spsNal(withVui)}), HEVCPARSER_OK);
    HevcSps second;
    std::memcpy(&second, &parser.context->spsTable[0], sizeof second);
    EXPECT_EQ(second.vui_parameters_present_flag, 1);
    second.vui_parameters_present_flag = 0;
    // The VUI's description is kept beside the flag (and only there).
    EXPECT_EQ(second.vui.aspect_ratio_idc, 255);
    EXPECT_EQ(second.vui.vui_timing_info_present_flag, 1);
    std::memcpy(&second.vui, &first.vui, sizeof second.vui);
    EXPECT_EQ(second.changeCount, first.changeCount + 1); // the content changed
    second.changeCount = first.changeCount;
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST_F(SpsTest, ExtensionsAreStoredAsRead) {
    SpsFields f;
    f.chroma_format_idc = 3;
    f.bit_depth_luma_minus8 = 2;
    f.sps_range_extension_flag = true;
    SpsRangeExtensionFields &r = f.range_extension;
    r.transform_skip_context_enabled_flag = true;
    r.explicit_rdpcm_enabled_flag = true;
    r.intra_smoothing_disabled_flag = true;
    r.persistent_rice_adaptation_enabled_flag = true;
    SpsSccExtensionFields &e = palette(f, 31, 97);
    e.sps_curr_pic_ref_enabled_flag = true;
    e.sps_palette_predictor_initializers_present_flag = true;
    e.sps_num_palette_predictor_initializers_minus1 = 127;
    e.motion_vector_resolution_control_idc = 2;
    e.intra_boundary_filtering_disabled_flag = true;
    f.sps_extension_4bits = 0x9;
    f.sps_extension_data_flag = {true};
    ASSERT_EQ(feed(f), HEVCPARSER_OK);
    const HevcSps &s = parser.context->spsTable[0];
    EXPECT_EQ(s.ChromaArrayType, 3);
    EXPECT_EQ(s.sps_extension_present_flag, 1);
    EXPECT_EQ(s.sps_range_extension_flag, 1);
    EXPECT_EQ(s.sps_multilayer_extension_flag, 0);
    EXPECT_EQ(s.sps_3d_extension_flag, 0);
    EXPECT_EQ(s.sps_scc_extension_flag, 1);
    EXPECT_EQ(s.sps_extension_4bits, 9);
    const HevcSpsRangeExtension &range = s.rangeExtension;
    EXPECT_EQ(range.transform_skip_rotation_enabled_flag, 0);
    EXPECT_EQ(range.transform_skip_context_enabled_flag, 1);
    EXPECT_EQ(range.implicit_rdpcm_enabled_flag, 0);
    EXPECT_EQ(range.explicit_rdpcm_enabled_flag, 1);
    EXPECT_EQ(range.extended_precision_processing_flag, 0);
    EXPECT_EQ(range.intra_smoothing_disabled_flag, 1);
    EXPECT_EQ(range.high_precision_offsets_enabled_flag, 0);
    EXPECT_EQ(range.persistent_rice_adaptation_enabled_flag, 1);
    EXPECT_EQ(range.cabac_bypass_alignment_enabled_flag, 0);
    const HevcSpsSccExtension &scc = s.sccExtension;
    EXPECT_EQ(scc.sps_curr_pic_ref_enabled_flag, 1);
    EXPECT_EQ(scc.palette_mode_enabled_flag, 1);
    EXPECT_EQ(scc.palette_max_size, 31);
    EXPECT_EQ(scc.delta_palette_max_predictor_size, 97);
    EXPECT_EQ(scc.PaletteMaxPredictorSize, 128);
    EXPECT_EQ(scc.sps_palette_predictor_initializers_present_flag, 1);
    EXPECT_EQ(scc.sps_num_palette_predictor_initializers, 128);
    EXPECT_EQ(scc.motion_vector_resolution_control_idc, 2);
    EXPECT_EQ(scc.intra_boundary_filtering_disabled_flag, 1);

    // Behind a multilayer extension the SCC extension is not read: its flag
    // is kept, its record stays zero.
    f.sps_multilayer_extension_flag = true;
    ASSERT_EQ(feed(f), HEVCPARSER_OK);
    EXPECT_EQ(s.sps_multilayer_extension_flag, 1);
    EXPECT_EQ(s.sps_scc_extension_flag, 1);
    EXPECT_EQ(s.rangeExtension.explicit_rdpcm_enabled_flag, 1);
    EXPECT_EQ(s.sccExtension.palette_max_size, 0);
    EXPECT_EQ(s.sccExtension.motion_vector_resolution_control_idc, 0);
}

// A failing element is stored, saturated where it does not fit; what is
// derived from it is not.
TEST_F(SpsTest, FailingSccElementsAreStoredSaturated) {
    SpsFields f;
    palette(f, 300, 0);
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SPS_VALUE);
    EXPECT_EQ(sps.sccExtension.palette_max_size, 255);
    palette(f, 64, 65);
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SPS_VALUE);
    EXPECT_EQ(sps.sccExtension.delta_palette_max_predictor_size, 65);
    EXPECT_EQ(sps.sccExtension.PaletteMaxPredictorSize, 0);
    f.scc_extension.delta_palette_max_predictor_size = 0;
    f.scc_extension.sps_palette_predictor_initializers_present_flag = true;
    f.scc_extension.sps_num_palette_predictor_initializers_minus1 = 0xFFFFFFFEu; // 2^32 - 1 entries
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SPS_VALUE);
    EXPECT_EQ(sps.sccExtension.sps_num_palette_predictor_initializers, 255);
    EXPECT_EQ(sps.sccExtension.motion_vector_resolution_control_idc, 0); // behind the failure
}

// The first bits of a set, without trailing bits; bits is a multiple of 8.
Bytes firstBits(const SpsFields &f, uint64_t bits) {
    BitWriter w;
    writeSps(w, f);
    Bytes data = w.data();
    data.resize(static_cast<size_t>(bits / 8));
    return data;
}

// A multilayer or 3D extension ends what is read: the set may end right
// behind the bits before it, whatever its flags announce behind it.
TEST_F(SpsTest, MultilayerOr3dExtensionEndsTheReading) {
    for (bool multilayer : {true, false}) {
        SCOPED_TRACE(multilayer ? "multilayer" : "3D");
        SpsFields f;
        stopBeforeScc(f, multilayer);
        f.long_term_ref_pics_present_flag = true;
        for (size_t count = 0; count < 8 && readableBits(f) % 8 != 0; ++count) {
            f.lt_ref_pics.assign(count + 1, {}); // 9 bits each
        }
        const uint64_t bits = readableBits(f);
        ASSERT_EQ(bits % 8, 0u);
        rbsp = firstBits(f, bits);
        HevcBitReader reader = rbspReader(rbsp);
        std::memset(&sps, 0, sizeof sps);
        EXPECT_EQ(ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context)), HEVCPARSER_OK);
        EXPECT_EQ(ZQPS_bitsConsumed(&reader), bits);
        EXPECT_EQ(sps.rangeExtension.cabac_bypass_alignment_enabled_flag, 1);
        // Without the multilayer or 3D flag the SCC extension is read, beyond the end.
        f.sps_multilayer_extension_flag = false;
        f.sps_3d_extension_flag = false;
        rbsp = firstBits(f, bits);
        reader = rbspReader(rbsp);
        std::memset(&sps, 0, sizeof sps);
        EXPECT_EQ(ZQPS_parseSps(&reader, &sps, ZQPS_paramSetTables(parser.context)),
                  HEVCPARSER_ERR_BITSTREAM);
    }
}

} // namespace
