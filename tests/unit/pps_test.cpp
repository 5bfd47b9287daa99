// SPDX-License-Identifier: MIT
// Picture parameter set: parsing, range checks, tile layout and storing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

SpsFields sps1080() {
    SpsFields f;
    f.pic_width_in_luma_samples = 1920;
    f.pic_height_in_luma_samples = 1080;
    return f;
}

// SPS 2: 4:4:4 with 12-bit luma and 10-bit chroma, palette predictors of up
// to 128 entries (ChromaArrayType 3).
constexpr uint64_t kSps444 = 2;
// SPS 4: 4:4:4 coded as separate colour planes (ChromaArrayType 0).
constexpr uint64_t kSpsPlanes = 4;

SpsFields sps444() {
    SpsFields f = sps1080();
    f.sps_seq_parameter_set_id = kSps444;
    f.chroma_format_idc = 3;
    f.bit_depth_luma_minus8 = 4;
    f.bit_depth_chroma_minus8 = 2;
    f.sps_extension_present_flag = true;
    f.sps_scc_extension_flag = true;
    f.scc_extension.palette_mode_enabled_flag = true;
    f.scc_extension.palette_max_size = 64;
    f.scc_extension.delta_palette_max_predictor_size = 64;
    return f;
}

SpsFields spsPlanes() {
    SpsFields f = sps1080();
    f.sps_seq_parameter_set_id = kSpsPlanes;
    f.chroma_format_idc = 3;
    f.separate_colour_plane_flag = true;
    return f;
}

// A parser that holds the default VPS, a 1920x1080 SPS with 64x64 CTBs
// (30 x 17 CTBs, log2_diff_max_min_luma_coding_block_size 3, MaxTbLog2SizeY
// 5) and the two 1080p SPSs above.
class PpsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(
            parser.feedUnits({vpsNal(), spsNal(sps444()), spsNal(spsPlanes()), spsNal(sps1080())}),
            HEVCPARSER_OK);
    }

    int32_t parse(const PpsFields &f) {
        rbsp = ppsRbsp(f);
        HevcBitReader reader = rbspReader(rbsp);
        std::memset(&pps, 0, sizeof pps);
        const int32_t rc = ZQPS_parsePps(&reader, &pps, ZQPS_paramSetTables(parser.context));
        consumed = ZQPS_bitsConsumed(&reader);
        return rc;
    }

    // Bits of the set without its trailing bits and the extension data that
    // is not read: pps_extension_data_flag, and all from a multilayer or 3D
    // extension on.
    static uint64_t readableBits(PpsFields f) {
        f.pps_extension_data_flag.clear();
        if (f.pps_multilayer_extension_flag || f.pps_3d_extension_flag) {
            f.pps_multilayer_extension.clear();
            f.pps_3d_extension.clear();
            f.pps_scc_extension_flag = false; // the flag's bit stays, its extension goes
        }
        BitWriter w;
        writePps(w, f);
        return w.bitCount();
    }

    int32_t feed(const PpsFields &f) {
        testing::internal::CaptureStdout();
        const int32_t rc = parser.feedUnits({ppsNal(f)});
        output = testing::internal::GetCapturedStdout();
        return rc;
    }

    ContextDriver parser;
    Bytes rbsp;
    HevcPps pps{};
    std::string output;
    uint64_t consumed = 0;
};

// A range extension alone behind the extension flags.
PpsRangeExtensionFields &range(PpsFields &f) {
    f.pps_extension_present_flag = true;
    f.pps_range_extension_flag = true;
    return f.range_extension;
}

// With a chroma QP offset list of lenMinus1 + 1 entries, all 0.
PpsRangeExtensionFields &offsetList(PpsFields &f, uint64_t lenMinus1) {
    PpsRangeExtensionFields &e = range(f);
    e.chroma_qp_offset_list_enabled_flag = true;
    e.chroma_qp_offset_list_len_minus1 = lenMinus1;
    return e;
}

// An SCC extension alone behind the extension flags.
PpsSccExtensionFields &scc(PpsFields &f) {
    f.pps_extension_present_flag = true;
    f.pps_scc_extension_flag = true;
    return f.scc_extension;
}

// The adaptive colour transform with the three offsets as coded (plus5,
// plus5, plus3).
void colourTransform(PpsFields &f, int64_t yPlus5, int64_t cbPlus5, int64_t crPlus3) {
    PpsSccExtensionFields &e = scc(f);
    e.residual_adaptive_colour_transform_enabled_flag = true;
    e.pps_slice_act_qp_offsets_present_flag = true;
    e.pps_act_y_qp_offset_plus5 = yPlus5;
    e.pps_act_cb_qp_offset_plus5 = cbPlus5;
    e.pps_act_cr_qp_offset_plus3 = crPlus3;
}

// count palette predictor initialisers over SPS 2, with its entry bit depths.
// All ones: read with a wrong width or count, they would leave the reader
// elsewhere than the end.
PpsSccExtensionFields &paletteInitializers(PpsFields &f, uint64_t count) {
    f.pps_seq_parameter_set_id = kSps444;
    PpsSccExtensionFields &e = scc(f);
    e.pps_palette_predictor_initializers_present_flag = true;
    e.pps_num_palette_predictor_initializers = count;
    e.luma_bit_depth_entry_minus8 = 4;
    e.chroma_bit_depth_entry_minus8 = 2;
    for (auto &comp : e.pps_palette_predictor_initializer) {
        comp.assign(count, 0xFFF);
    }
    return e;
}

// A multilayer or a 3D extension (its bits given), then an SCC extension
// that the library would refuse if it read it.
void stopBeforeScc(PpsFields &f, bool multilayer) {
    range(f).log2_sao_offset_scale_luma = 0;
    (multilayer ? f.pps_multilayer_extension_flag : f.pps_3d_extension_flag) = true;
    (multilayer ? f.pps_multilayer_extension : f.pps_3d_extension) = {true, true, false};
    colourTransform(f, 100, 5, 3);
    f.pps_extension_4bits = 2;
    f.pps_extension_data_flag = {true};
}

struct PpsCase {
    const char *name;
    std::function<void(PpsFields &)> mutate;
    int32_t code; // internal result of ZQPS_parsePps
};

const PpsCase kPpsCases[] = {
    {"pps_id_63", [](PpsFields &f) { f.pps_pic_parameter_set_id = 63; }, HEVCPARSER_OK},
    {"pps_id_64", [](PpsFields &f) { f.pps_pic_parameter_set_id = 64; }, HEVCPARSER_ERR_PPS_VALUE},
    {"sps_id_16", [](PpsFields &f) { f.pps_seq_parameter_set_id = 16; }, HEVCPARSER_ERR_PPS_VALUE},
    {"sps_missing", [](PpsFields &f) { f.pps_seq_parameter_set_id = 15; }, ZQPS_ERR_SET_MISSING},
    {"ref_idx_l0_14", [](PpsFields &f) { f.num_ref_idx_l0_default_active_minus1 = 14; },
     HEVCPARSER_OK},
    {"ref_idx_l0_15", [](PpsFields &f) { f.num_ref_idx_l0_default_active_minus1 = 15; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"ref_idx_l1_15", [](PpsFields &f) { f.num_ref_idx_l1_default_active_minus1 = 15; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"init_qp_-26", [](PpsFields &f) { f.init_qp_minus26 = -26; }, HEVCPARSER_OK},
    {"init_qp_25", [](PpsFields &f) { f.init_qp_minus26 = 25; }, HEVCPARSER_OK},
    {"init_qp_-27", [](PpsFields &f) { f.init_qp_minus26 = -27; }, HEVCPARSER_ERR_PPS_VALUE},
    {"init_qp_26", [](PpsFields &f) { f.init_qp_minus26 = 26; }, HEVCPARSER_ERR_PPS_VALUE},
    {"cu_qp_depth_3",
     [](PpsFields &f) {
         f.cu_qp_delta_enabled_flag = true;
         f.diff_cu_qp_delta_depth = 3;
     },
     HEVCPARSER_OK},
    {"cu_qp_depth_4",
     [](PpsFields &f) {
         f.cu_qp_delta_enabled_flag = true;
         f.diff_cu_qp_delta_depth = 4;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"cb_offset_-12", [](PpsFields &f) { f.pps_cb_qp_offset = -12; }, HEVCPARSER_OK},
    {"cb_offset_13", [](PpsFields &f) { f.pps_cb_qp_offset = 13; }, HEVCPARSER_ERR_PPS_VALUE},
    {"cr_offset_12", [](PpsFields &f) { f.pps_cr_qp_offset = 12; }, HEVCPARSER_OK},
    {"cr_offset_-13", [](PpsFields &f) { f.pps_cr_qp_offset = -13; }, HEVCPARSER_ERR_PPS_VALUE},
    {"tile_columns_21",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.num_tile_columns_minus1 = 21;
     },
     HEVCPARSER_OK},
    {"tile_columns_22",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.num_tile_columns_minus1 = 22;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"tile_rows_17",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.num_tile_rows_minus1 = 16; // one per CTB row of 1080p with CTB 64
     },
     HEVCPARSER_OK},
    {"tile_rows_18",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.num_tile_rows_minus1 = 17;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"tile_rows_22",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.num_tile_rows_minus1 = 22;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"tile_explicit_22x17",
     [](PpsFields &f) {
         f.tiles_enabled_flag = true;
         f.uniform_spacing_flag = false;
         f.num_tile_columns_minus1 = 21;
         f.num_tile_rows_minus1 = 16;
     },
     HEVCPARSER_OK},
    {"beta_-6_tc_6",
     [](PpsFields &f) {
         f.deblocking_filter_control_present_flag = true;
         f.pps_beta_offset_div2 = -6;
         f.pps_tc_offset_div2 = 6;
     },
     HEVCPARSER_OK},
    {"beta_7",
     [](PpsFields &f) {
         f.deblocking_filter_control_present_flag = true;
         f.pps_beta_offset_div2 = 7;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"tc_-7",
     [](PpsFields &f) {
         f.deblocking_filter_control_present_flag = true;
         f.pps_tc_offset_div2 = -7;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"merge_level_4", [](PpsFields &f) { f.log2_parallel_merge_level_minus2 = 4; }, HEVCPARSER_OK},
    {"merge_level_5", [](PpsFields &f) { f.log2_parallel_merge_level_minus2 = 5; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"scaling_list_delta_128",
     [](PpsFields &f) {
         f.pps_scaling_list_data_present_flag = true;
         f.scaling_list.list[0][0].scaling_list_pred_mode_flag = true;
         f.scaling_list.list[0][0].scaling_list_delta_coef = {128};
     },
     HEVCPARSER_ERR_SCALING_LIST},
    {"scaling_list_default_and_extension",
     [](PpsFields &f) {
         f.pps_scaling_list_data_present_flag = true;
         f.pps_extension_present_flag = true;
         f.pps_extension_4bits = 0x1;
         f.pps_extension_data_flag = {true, true};
     },
     HEVCPARSER_OK},
    // Range extension (H.265 7.3.2.3.2, 7.4.3.3.2).
    {"transform_skip_size_3",
     [](PpsFields &f) {
         f.transform_skip_enabled_flag = true;
         range(f).log2_max_transform_skip_block_size_minus2 = 3;
     },
     HEVCPARSER_OK},
    {"transform_skip_size_4",
     [](PpsFields &f) {
         f.transform_skip_enabled_flag = true;
         range(f).log2_max_transform_skip_block_size_minus2 = 4;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"transform_skip_size_without_transform_skip",
     [](PpsFields &f) { range(f).log2_max_transform_skip_block_size_minus2 = 4; }, // not written
     HEVCPARSER_OK},
    {"cross_component_444",
     [](PpsFields &f) {
         f.pps_seq_parameter_set_id = kSps444;
         range(f).cross_component_prediction_enabled_flag = true;
     },
     HEVCPARSER_OK},
    {"cross_component_420",
     [](PpsFields &f) { range(f).cross_component_prediction_enabled_flag = true; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"cross_component_separate_planes",
     [](PpsFields &f) {
         f.pps_seq_parameter_set_id = kSpsPlanes;
         range(f).cross_component_prediction_enabled_flag = true;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"chroma_qp_offset_depth_3",
     [](PpsFields &f) { offsetList(f, 0).diff_cu_chroma_qp_offset_depth = 3; }, HEVCPARSER_OK},
    {"chroma_qp_offset_depth_4",
     [](PpsFields &f) { offsetList(f, 0).diff_cu_chroma_qp_offset_depth = 4; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"chroma_qp_offset_list_6", [](PpsFields &f) { offsetList(f, 5); }, HEVCPARSER_OK},
    {"chroma_qp_offset_list_7", [](PpsFields &f) { offsetList(f, 6); }, HEVCPARSER_ERR_PPS_VALUE},
    {"chroma_qp_offset_list_bounds",
     [](PpsFields &f) {
         PpsRangeExtensionFields &e = offsetList(f, 1);
         e.cb_qp_offset_list = {-12, 12};
         e.cr_qp_offset_list = {12, -12};
     },
     HEVCPARSER_OK},
    {"cb_qp_offset_list_13",
     [](PpsFields &f) {
         offsetList(f, 1).cb_qp_offset_list = {0, 13};
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"cr_qp_offset_list_-13",
     [](PpsFields &f) {
         offsetList(f, 1).cr_qp_offset_list = {0, -13};
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"sao_scale_luma_1_at_8_bits", [](PpsFields &f) { range(f).log2_sao_offset_scale_luma = 1; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"sao_scale_chroma_1_at_8_bits",
     [](PpsFields &f) { range(f).log2_sao_offset_scale_chroma = 1; }, HEVCPARSER_ERR_PPS_VALUE},
    {"sao_scale_luma_2_at_12_bits",
     [](PpsFields &f) {
         f.pps_seq_parameter_set_id = kSps444;
         range(f).log2_sao_offset_scale_luma = 2;
     },
     HEVCPARSER_OK},
    {"sao_scale_luma_3_at_12_bits",
     [](PpsFields &f) {
         f.pps_seq_parameter_set_id = kSps444;
         range(f).log2_sao_offset_scale_luma = 3;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"sao_scale_chroma_1_at_10_bits",
     [](PpsFields &f) {
         f.pps_seq_parameter_set_id = kSps444;
         range(f).log2_sao_offset_scale_chroma = 1;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    // SCC extension (H.265 7.3.2.3.3, 7.4.3.3.3).
    {"act_offsets_-12", [](PpsFields &f) { colourTransform(f, -7, -7, -9); }, HEVCPARSER_OK},
    {"act_offsets_12", [](PpsFields &f) { colourTransform(f, 17, 17, 15); }, HEVCPARSER_OK},
    {"act_y_offset_-13", [](PpsFields &f) { colourTransform(f, -8, 5, 3); },
     HEVCPARSER_ERR_PPS_VALUE},
    {"act_cb_offset_13", [](PpsFields &f) { colourTransform(f, 5, 18, 3); },
     HEVCPARSER_ERR_PPS_VALUE},
    {"act_cr_offset_-13", [](PpsFields &f) { colourTransform(f, 5, 5, -10); },
     HEVCPARSER_ERR_PPS_VALUE},
    {"act_cr_offset_13", [](PpsFields &f) { colourTransform(f, 5, 5, 16); },
     HEVCPARSER_ERR_PPS_VALUE},
    {"palette_initializers_128_of_128", [](PpsFields &f) { paletteInitializers(f, 128); },
     HEVCPARSER_OK},
    {"palette_initializers_129_of_128", [](PpsFields &f) { paletteInitializers(f, 129); },
     HEVCPARSER_ERR_PPS_VALUE},
    {"palette_initializers_0_without_sps_palette",
     [](PpsFields &f) { scc(f).pps_palette_predictor_initializers_present_flag = true; },
     HEVCPARSER_OK},
    {"palette_initializers_1_without_sps_palette",
     [](PpsFields &f) {
         PpsSccExtensionFields &e = scc(f);
         e.pps_palette_predictor_initializers_present_flag = true;
         e.pps_num_palette_predictor_initializers = 1;
     },
     HEVCPARSER_ERR_PPS_VALUE},
    {"palette_luma_entry_depth_11",
     [](PpsFields &f) { paletteInitializers(f, 3).luma_bit_depth_entry_minus8 = 3; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"palette_chroma_entry_depth_12",
     [](PpsFields &f) { paletteInitializers(f, 3).chroma_bit_depth_entry_minus8 = 4; },
     HEVCPARSER_ERR_PPS_VALUE},
    {"palette_monochrome_entries",
     [](PpsFields &f) {
         PpsSccExtensionFields &e = paletteInitializers(f, 3);
         e.monochrome_palette_flag = true;
         e.chroma_bit_depth_entry_minus8 = 4; // not written
     },
     HEVCPARSER_OK},
    {"multilayer_stops_before_scc", [](PpsFields &f) { stopBeforeScc(f, true); }, HEVCPARSER_OK},
    {"3d_stops_before_scc", [](PpsFields &f) { stopBeforeScc(f, false); }, HEVCPARSER_OK},
};

void PrintTo(const PpsCase &c, std::ostream *os) {
    *os << c.name;
}

class PpsRangeTest : public PpsTest, public testing::WithParamInterface<PpsCase> {};

TEST_P(PpsRangeTest, InternalAndHostResult) {
    PpsFields f;
    GetParam().mutate(f);
    EXPECT_EQ(parse(f), GetParam().code);
    if (GetParam().code == HEVCPARSER_OK) {
        EXPECT_EQ(consumed, readableBits(f)); // every element, none beyond
    }
    EXPECT_EQ(feed(f), GetParam().code == HEVCPARSER_OK ? HEVCPARSER_OK : HEVCPARSER_ERR_PPS_NAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, PpsRangeTest, testing::ValuesIn(kPpsCases),
                         [](const testing::TestParamInfo<PpsCase> &info) {
                             std::string name = info.param.name;
                             for (char &c : name) {
                                 c = c == '-' ? 'm' : c;
                             }
                             return name;
                         });

TEST_F(PpsTest, FieldsAreStoredAsRead) {
    PpsFields f;
    f.pps_pic_parameter_set_id = 7;
    f.dependent_slice_segments_enabled_flag = true;
    f.output_flag_present_flag = true;
    f.num_extra_slice_header_bits = 5;
    f.sign_data_hiding_enabled_flag = true;
    f.cabac_init_present_flag = true;
    f.num_ref_idx_l0_default_active_minus1 = 14;
    f.num_ref_idx_l1_default_active_minus1 = 2;
    f.init_qp_minus26 = -26;
    f.transform_skip_enabled_flag = true;
    f.pps_cb_qp_offset = -12;
    f.pps_cr_qp_offset = 5;
    f.pps_slice_chroma_qp_offsets_present_flag = true;
    f.weighted_pred_flag = true;
    f.weighted_bipred_flag = true;
    f.entropy_coding_sync_enabled_flag = true;
    f.pps_loop_filter_across_slices_enabled_flag = false;
    f.deblocking_filter_control_present_flag = true;
    f.deblocking_filter_override_enabled_flag = true;
    f.pps_beta_offset_div2 = -3;
    f.pps_tc_offset_div2 = 2;
    f.lists_modification_present_flag = true;
    f.log2_parallel_merge_level_minus2 = 2;
    f.slice_segment_header_extension_present_flag = true;
    ASSERT_EQ(feed(f), HEVCPARSER_OK);
    const HevcPps &p = parser.context->ppsTable[7];
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.sps, &parser.context->spsTable[0]);
    EXPECT_EQ(p.dependent_slice_segments_enabled_flag, 1);
    EXPECT_EQ(p.output_flag_present_flag, 1);
    EXPECT_EQ(p.num_extra_slice_header_bits, 5);
    EXPECT_EQ(p.sign_data_hiding_enabled_flag, 1);
    EXPECT_EQ(p.cabac_init_present_flag, 1);
    EXPECT_EQ(p.num_ref_idx_l0_default_active, 15);
    EXPECT_EQ(p.num_ref_idx_l1_default_active, 3);
    EXPECT_EQ(p.init_qp_minus26, -26);
    EXPECT_EQ(p.transform_skip_enabled_flag, 1);
    EXPECT_EQ(p.cu_qp_delta_enabled_flag, 0);
    EXPECT_EQ(p.diff_cu_qp_delta_depth, 0);
    EXPECT_EQ(p.pps_cb_qp_offset, -12);
    EXPECT_EQ(p.pps_cr_qp_offset, 5);
    EXPECT_EQ(p.pps_slice_chroma_qp_offsets_present_flag, 1);
    EXPECT_EQ(p.weighted_pred_flag, 1);
    EXPECT_EQ(p.weighted_bipred_flag, 1);
    EXPECT_EQ(p.tiles_enabled_flag, 0);
    EXPECT_EQ(p.colWidth[0], 0);
    EXPECT_EQ(p.entropy_coding_sync_enabled_flag, 1);
    EXPECT_EQ(p.pps_loop_filter_across_slices_enabled_flag, 0);
    EXPECT_EQ(p.deblocking_filter_override_enabled_flag, 1);
    EXPECT_EQ(p.pps_deblocking_filter_disabled_flag, 0);
    EXPECT_EQ(p.pps_beta_offset_div2, -3);
    EXPECT_EQ(p.pps_tc_offset_div2, 2);
    EXPECT_EQ(p.lists_modification_present_flag, 1);
    EXPECT_EQ(p.log2_parallel_merge_level_minus2, 2);
    EXPECT_EQ(p.slice_segment_header_extension_present_flag, 1);
}

TEST_F(PpsTest, DeblockingDisabledReadsNoOffsets) {
    PpsFields f;
    f.deblocking_filter_control_present_flag = true;
    f.pps_deblocking_filter_disabled_flag = true;
    f.pps_beta_offset_div2 = 5; // not written
    f.lists_modification_present_flag = true;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(pps.pps_deblocking_filter_disabled_flag, 1);
    EXPECT_EQ(pps.pps_beta_offset_div2, 0);
    EXPECT_EQ(pps.pps_tc_offset_div2, 0);
    EXPECT_EQ(pps.lists_modification_present_flag, 1);
}

struct TileCase {
    const char *name;
    uint64_t columnsMinus1, rowsMinus1;
    bool uniform;
    std::vector<uint64_t> widthsMinus1, heightsMinus1;
    std::vector<uint16_t> colWidth, rowHeight; // empty: refused
};

// 1920x1080 with CTB 64: 30 x 17 CTBs. Every tile is at least one CTB wide
// and high, so explicit sizes must leave a CTB for the last tile.
TEST_F(PpsTest, TileLayout1080p) {
    const TileCase cases[] = {
        {"uniform 4x3", 3, 2, true, {}, {}, {7, 8, 7, 8}, {5, 6, 6}},
        {"explicit 3x1", 2, 0, false, {9, 9}, {}, {10, 10, 10}, {17}},
        {"explicit remainder", 1, 2, false, {4}, {0, 14}, {5, 25}, {1, 15, 1}},
        {"uniform 22x17", 21, 16, true, {}, {}, {1, 1}, {1, 1}},
        {"explicit rows leave none", 1, 2, false, {4}, {0, 15}, {}, {}},
        {"explicit rows overflow", 0, 1, false, {}, {19}, {}, {}},
        {"explicit columns overflow", 1, 0, false, {29}, {}, {}, {}},
        {"more rows than CTB rows", 0, 17, true, {}, {}, {}, {}},
    };
    for (const TileCase &c : cases) {
        PpsFields f;
        f.tiles_enabled_flag = true;
        f.num_tile_columns_minus1 = c.columnsMinus1;
        f.num_tile_rows_minus1 = c.rowsMinus1;
        f.uniform_spacing_flag = c.uniform;
        f.column_width_minus1 = c.widthsMinus1;
        f.row_height_minus1 = c.heightsMinus1;
        f.loop_filter_across_tiles_enabled_flag = true;
        if (c.colWidth.empty()) {
            EXPECT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE) << c.name;
            continue;
        }
        ASSERT_EQ(parse(f), HEVCPARSER_OK) << c.name;
        EXPECT_EQ(pps.uniform_spacing_flag, c.uniform ? 1 : 0);
        EXPECT_EQ(pps.loop_filter_across_tiles_enabled_flag, 1) << c.name;
        for (size_t i = 0; i < c.colWidth.size(); ++i) {
            EXPECT_EQ(pps.colWidth[i], c.colWidth[i]) << c.name << " column " << i;
        }
        for (size_t i = 0; i < c.rowHeight.size(); ++i) {
            EXPECT_EQ(pps.rowHeight[i], c.rowHeight[i]) << c.name << " row " << i;
        }
        uint32_t columns = 0;
        for (uint32_t i = 0; i <= c.columnsMinus1; ++i) {
            columns += pps.colWidth[i];
        }
        EXPECT_EQ(columns, 30u) << c.name;
    }
}

TEST_F(PpsTest, SingleTileReadsNoLoopFilterFlag) {
    PpsFields f;
    f.tiles_enabled_flag = true;
    f.uniform_spacing_flag = false;
    f.loop_filter_across_tiles_enabled_flag = true; // not written: one tile
    f.pps_loop_filter_across_slices_enabled_flag = false;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(pps.loop_filter_across_tiles_enabled_flag, 0);
    EXPECT_EQ(pps.pps_loop_filter_across_slices_enabled_flag, 0);
    EXPECT_EQ(pps.colWidth[0], 30);
    EXPECT_EQ(pps.rowHeight[0], 17);
}

TEST_F(PpsTest, MissingSpsIsReported) {
    PpsFields f;
    f.pps_pic_parameter_set_id = 9;
    f.pps_seq_parameter_set_id = 3;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_PPS_NAL);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "valid of sps error, the sps id is: 3\n"
                      "[HevcParse]: Parse error! the error type is -3 \n");
    // The failed set is stored all the same.
    const HevcPps &p = parser.context->ppsTable[9];
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.pps_seq_parameter_set_id, 3);
    EXPECT_EQ(p.sps, nullptr);
}

// A failing identifier that does not fit the 8-bit field must not come to name
// a valid slot: 256 would keep the low byte 0, the SPS that SetUp stored.
TEST_F(PpsTest, AnSpsIdentifierBeyond255NamesNoSlot) {
    PpsFields f;
    f.pps_seq_parameter_set_id = 256;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_PPS_NAL);
    EXPECT_EQ(parser.context->ppsTable[0].pps_seq_parameter_set_id, 255);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({sliceNal(19, SliceFields{}, sps1080(), PpsFields{})}),
              HEVCPARSER_ERR_SLICE_NAL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[HevcParser]\xA3\xBA"
              "valid of sps error, the sps id is: 255\n"
              "[HevcParse]: Parse error! the error type is -4 \n");
}

TEST_F(PpsTest, IdentifierAbove63IsNotStored) {
    ASSERT_EQ(feed(PpsFields{}), HEVCPARSER_OK);
    PpsFields f;
    f.pps_pic_parameter_set_id = 64; // one past the table
    f.init_qp_minus26 = 3;
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_PPS_NAL);
    f.pps_pic_parameter_set_id = 256; // low byte 0
    EXPECT_EQ(feed(f), HEVCPARSER_ERR_PPS_NAL);
    EXPECT_EQ(parser.context->ppsTable[0].init_qp_minus26, 0);
}

// A step that reads several elements reads all of them before it judges any:
// the record of a failed PPS keeps the ones beside the failing element.
TEST_F(PpsTest, FailingStepKeepsTheElementsReadBesideIt) {
    struct Case {
        const char *name;
        std::function<void(PpsFields &)> mutate;
        std::function<void(const HevcPps &)> check;
    };
    const Case cases[] = {
        {"l0 15",
         [](PpsFields &f) {
             f.num_ref_idx_l0_default_active_minus1 = 15;
             f.num_ref_idx_l1_default_active_minus1 = 2;
         },
         [](const HevcPps &p) {
             EXPECT_EQ(p.num_ref_idx_l1_default_active, 3);
             EXPECT_EQ(p.sps, nullptr); // set behind the test
         }},
        {"cb 13",
         [](PpsFields &f) {
             f.pps_cb_qp_offset = 13;
             f.pps_cr_qp_offset = -5;
         },
         [](const HevcPps &p) { EXPECT_EQ(p.pps_cr_qp_offset, -5); }},
        {"beta 7",
         [](PpsFields &f) {
             f.deblocking_filter_control_present_flag = true;
             f.pps_beta_offset_div2 = 7;
             f.pps_tc_offset_div2 = 2;
         },
         [](const HevcPps &p) { EXPECT_EQ(p.pps_tc_offset_div2, 2); }},
        {"22 tile columns",
         [](PpsFields &f) {
             f.tiles_enabled_flag = true;
             f.num_tile_columns_minus1 = 22;
             f.num_tile_rows_minus1 = 3;
         },
         [](const HevcPps &p) {
             EXPECT_EQ(p.num_tile_rows_minus1, 3);
             EXPECT_EQ(p.uniform_spacing_flag, 1);
             EXPECT_EQ(p.colWidth[0], 0); // no layout derived
         }},
        {"merge level 5",
         [](PpsFields &f) {
             f.log2_parallel_merge_level_minus2 = 5;
             f.slice_segment_header_extension_present_flag = true;
             range(f).cross_component_prediction_enabled_flag = true;
         },
         [](const HevcPps &p) {
             EXPECT_EQ(p.slice_segment_header_extension_present_flag, 1);
             EXPECT_EQ(p.pps_extension_present_flag, 1);
             EXPECT_EQ(p.pps_range_extension_flag, 0); // behind the test
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PpsFields f;
        c.mutate(f);
        EXPECT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE);
        c.check(pps);
    }
}

TEST_F(PpsTest, FailedPpsReplacesSlot) {
    PpsFields good;
    good.pps_pic_parameter_set_id = 5;
    good.weighted_pred_flag = true;
    good.tiles_enabled_flag = true;
    good.num_tile_columns_minus1 = 1;
    ASSERT_EQ(feed(good), HEVCPARSER_OK);
    PpsFields bad;
    bad.pps_pic_parameter_set_id = 5;
    bad.init_qp_minus26 = 30;
    EXPECT_EQ(feed(bad), HEVCPARSER_ERR_PPS_NAL);
    const HevcPps &p = parser.context->ppsTable[5];
    EXPECT_EQ(p.valid, 1);
    EXPECT_EQ(p.init_qp_minus26, 30);
    EXPECT_EQ(p.weighted_pred_flag, 0);
    EXPECT_EQ(p.num_tile_columns_minus1, 0);
    EXPECT_EQ(p.colWidth[0], 0);
    EXPECT_EQ(p.sps, &parser.context->spsTable[0]);
}

TEST_F(PpsTest, TruncatedPpsIsStoredWithBitstreamError) {
    // Find a PPS whose last byte holds pps_extension_flag alone, so that the
    // cut one reads as 0 up to the end check.
    PpsFields f;
    f.pps_pic_parameter_set_id = 2;
    BitWriter w;
    for (int qp = 0; qp < 16 && w.bitCount() % 8 != 1; ++qp) {
        f.cu_qp_delta_enabled_flag = qp % 2 == 1;
        f.init_qp_minus26 = qp / 2;
        w = BitWriter();
        writePps(w, f);
    }
    ASSERT_EQ(w.bitCount() % 8, 1u);
    Bytes cut = w.data();
    cut.pop_back();
    HevcBitReader reader = rbspReader(cut);
    std::memset(&pps, 0, sizeof pps);
    EXPECT_EQ(ZQPS_parsePps(&reader, &pps, ZQPS_paramSetTables(parser.context)),
              HEVCPARSER_ERR_BITSTREAM);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({nalUnit(34, cut)}), HEVCPARSER_ERR_PPS_NAL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.context->ppsTable[2].valid, 1);
    EXPECT_EQ(parser.context->ppsTable[2].init_qp_minus26, f.init_qp_minus26);
}

TEST_F(PpsTest, FailedSpsFieldsAreSafeToRead) {
    // SPS 1 fails before its block sizes: CtbLog2SizeY and the other derived
    // sizes are 0. A PPS with tiles and QP depth reads them without harm.
    SpsFields s = sps1080();
    s.sps_seq_parameter_set_id = 1;
    s.bit_depth_chroma_minus8 = 9;
    testing::internal::CaptureStdout();
    ASSERT_EQ(parser.feedUnits({spsNal(s)}), HEVCPARSER_ERR_SPS_NAL);
    testing::internal::GetCapturedStdout();
    PpsFields f;
    f.pps_seq_parameter_set_id = 1;
    f.tiles_enabled_flag = true;
    f.num_tile_columns_minus1 = 3;
    f.num_tile_rows_minus1 = 2;
    ASSERT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE); // merge level above CtbLog2SizeY - 2
    EXPECT_EQ(pps.colWidth[0] + pps.colWidth[1] + pps.colWidth[2] + pps.colWidth[3], 1920);
    f.cu_qp_delta_enabled_flag = true;
    f.diff_cu_qp_delta_depth = 1;
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE);
}

TEST_F(PpsTest, LaterSpsIsSeenThroughTheSlot) {
    ASSERT_EQ(feed(PpsFields{}), HEVCPARSER_OK);
    SpsFields s = sps1080();
    s.pic_width_in_luma_samples = 640;
    ASSERT_EQ(parser.feedUnits({spsNal(s)}), HEVCPARSER_OK);
    EXPECT_EQ(parser.context->ppsTable[0].sps->pic_width_in_luma_samples, 640);
}

TEST_F(PpsTest, ExtensionsAreStoredAsRead) {
    PpsFields f;
    f.pps_seq_parameter_set_id = kSps444;
    f.transform_skip_enabled_flag = true;
    PpsRangeExtensionFields &r = offsetList(f, 5);
    r.log2_max_transform_skip_block_size_minus2 = 3;
    r.cross_component_prediction_enabled_flag = true;
    r.diff_cu_chroma_qp_offset_depth = 2;
    r.cb_qp_offset_list = {-12, -5, 0, 1, 7, 12};
    r.cr_qp_offset_list = {12, 3, -1, 0, -8, -12};
    r.log2_sao_offset_scale_luma = 2;
    PpsSccExtensionFields &e = paletteInitializers(f, 5);
    e.pps_curr_pic_ref_enabled_flag = true;
    e.residual_adaptive_colour_transform_enabled_flag = true;
    e.pps_act_y_qp_offset_plus5 = -7;
    e.pps_act_cb_qp_offset_plus5 = 12;
    e.pps_act_cr_qp_offset_plus3 = 15;
    f.pps_extension_4bits = 0xC;
    f.pps_extension_data_flag = {false, true};
    ASSERT_EQ(feed(f), HEVCPARSER_OK);
    const HevcPps &p = parser.context->ppsTable[0];
    EXPECT_EQ(p.sps, &parser.context->spsTable[kSps444]);
    EXPECT_EQ(p.pps_extension_present_flag, 1);
    EXPECT_EQ(p.pps_range_extension_flag, 1);
    EXPECT_EQ(p.pps_multilayer_extension_flag, 0);
    EXPECT_EQ(p.pps_3d_extension_flag, 0);
    EXPECT_EQ(p.pps_scc_extension_flag, 1);
    EXPECT_EQ(p.pps_extension_4bits, 12);
    const HevcPpsRangeExtension &range = p.rangeExtension;
    EXPECT_EQ(range.log2_max_transform_skip_block_size_minus2, 3);
    EXPECT_EQ(range.cross_component_prediction_enabled_flag, 1);
    EXPECT_EQ(range.chroma_qp_offset_list_enabled_flag, 1);
    EXPECT_EQ(range.diff_cu_chroma_qp_offset_depth, 2);
    ASSERT_EQ(range.chroma_qp_offset_list_len, 6);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(range.cb_qp_offset_list[i], r.cb_qp_offset_list[i]) << i;
        EXPECT_EQ(range.cr_qp_offset_list[i], r.cr_qp_offset_list[i]) << i;
    }
    EXPECT_EQ(range.log2_sao_offset_scale_luma, 2);
    EXPECT_EQ(range.log2_sao_offset_scale_chroma, 0);
    const HevcPpsSccExtension &scc = p.sccExtension;
    EXPECT_EQ(scc.pps_curr_pic_ref_enabled_flag, 1);
    EXPECT_EQ(scc.residual_adaptive_colour_transform_enabled_flag, 1);
    EXPECT_EQ(scc.pps_slice_act_qp_offsets_present_flag, 0);
    EXPECT_EQ(scc.PpsActQpOffsetY, -12);
    EXPECT_EQ(scc.PpsActQpOffsetCb, 7);
    EXPECT_EQ(scc.PpsActQpOffsetCr, 12);
    EXPECT_EQ(scc.pps_palette_predictor_initializers_present_flag, 1);
    EXPECT_EQ(scc.pps_num_palette_predictor_initializers, 5);
    EXPECT_EQ(scc.monochrome_palette_flag, 0);
    EXPECT_EQ(scc.luma_bit_depth_entry_minus8, 4);
    EXPECT_EQ(scc.chroma_bit_depth_entry_minus8, 2);

    // Behind a 3D extension the SCC extension is not read: its flag is
    // kept, its record stays zero.
    f.pps_3d_extension_flag = true;
    ASSERT_EQ(feed(f), HEVCPARSER_OK);
    EXPECT_EQ(p.pps_3d_extension_flag, 1);
    EXPECT_EQ(p.pps_scc_extension_flag, 1);
    EXPECT_EQ(p.rangeExtension.cb_qp_offset_list[5], 12);
    EXPECT_EQ(p.sccExtension.residual_adaptive_colour_transform_enabled_flag, 0);
    EXPECT_EQ(p.sccExtension.PpsActQpOffsetY, 0);
}

// A failing element is stored, saturated where it does not fit.
TEST_F(PpsTest, FailingExtensionElementsAreStoredSaturated) {
    struct Case {
        const char *name;
        std::function<void(PpsFields &)> mutate;
        std::function<void(const HevcPps &)> check;
    };
    const Case cases[] = {
        {"transform skip size 300",
         [](PpsFields &f) {
             f.transform_skip_enabled_flag = true;
             range(f).log2_max_transform_skip_block_size_minus2 = 300;
         },
         [](const HevcPps &p) {
             EXPECT_EQ(p.rangeExtension.log2_max_transform_skip_block_size_minus2, 255);
         }},
        {"list length 2^32 - 1", [](PpsFields &f) { offsetList(f, 0xFFFFFFFEu); },
         [](const HevcPps &p) { EXPECT_EQ(p.rangeExtension.chroma_qp_offset_list_len, 255); }},
        {"cr entry -200",
         [](PpsFields &f) {
             PpsRangeExtensionFields &e = offsetList(f, 2);
             e.cb_qp_offset_list = {1, 2, 300};
             e.cr_qp_offset_list = {-200};
         },
         [](const HevcPps &p) {
             EXPECT_EQ(p.rangeExtension.cb_qp_offset_list[0], 1);
             EXPECT_EQ(p.rangeExtension.cr_qp_offset_list[0], -128);
             EXPECT_EQ(p.rangeExtension.cb_qp_offset_list[1], 0); // behind the failure
         }},
        {"ACT Cb offset 295", [](PpsFields &f) { colourTransform(f, 0, 300, 3); },
         [](const HevcPps &p) {
             EXPECT_EQ(p.sccExtension.PpsActQpOffsetY, -5);
             EXPECT_EQ(p.sccExtension.PpsActQpOffsetCb, 127);
         }},
        {"1000 palette initialisers", [](PpsFields &f) { paletteInitializers(f, 1000); },
         [](const HevcPps &p) {
             EXPECT_EQ(p.sccExtension.pps_num_palette_predictor_initializers, 255);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PpsFields f;
        c.mutate(f);
        EXPECT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE);
        c.check(pps);
    }
}

// A multilayer or 3D extension ends what is read: the set may end right
// behind the bits before it, whatever its flags announce behind it.
TEST_F(PpsTest, MultilayerOr3dExtensionEndsTheReading) {
    // The first bits of a set, without trailing bits; bits is a multiple of 8.
    const auto firstBits = [](const PpsFields &f, uint64_t bits) {
        BitWriter w;
        writePps(w, f);
        Bytes data = w.data();
        data.resize(static_cast<size_t>(bits / 8));
        return data;
    };
    for (bool multilayer : {true, false}) {
        SCOPED_TRACE(multilayer ? "multilayer" : "3D");
        PpsFields f;
        stopBeforeScc(f, multilayer);
        // init_qp_minus26 codes of 1, 3, 5 and 7 bits, and one more bit with
        // transform skip, reach every bit count modulo 8.
        for (int i = 0; i < 8 && readableBits(f) % 8 != 0; ++i) {
            f.init_qp_minus26 = int64_t{1} << (i / 2) >> 1; // 0, 1, 2, 4
            f.transform_skip_enabled_flag = i % 2 == 1;
        }
        const uint64_t bits = readableBits(f);
        ASSERT_EQ(bits % 8, 0u);
        rbsp = firstBits(f, bits);
        HevcBitReader reader = rbspReader(rbsp);
        std::memset(&pps, 0, sizeof pps);
        EXPECT_EQ(ZQPS_parsePps(&reader, &pps, ZQPS_paramSetTables(parser.context)), HEVCPARSER_OK);
        EXPECT_EQ(ZQPS_bitsConsumed(&reader), bits);
        EXPECT_EQ(pps.pps_range_extension_flag, 1);
        // Without the multilayer or 3D flag the SCC extension is read, beyond the end.
        f.pps_multilayer_extension_flag = false;
        f.pps_3d_extension_flag = false;
        rbsp = firstBits(f, bits);
        reader = rbspReader(rbsp);
        std::memset(&pps, 0, sizeof pps);
        EXPECT_EQ(ZQPS_parsePps(&reader, &pps, ZQPS_paramSetTables(parser.context)),
                  HEVCPARSER_ERR_BITSTREAM);
    }
}

} // namespace

namespace {

// init_qp_minus26 reaches down to -(26 + QpBdOffsetY) (7.4.3.3.1): -50 at
// the 12-bit luma of the 4:4:4 SPS, -26 at 8 bits.
TEST_F(PpsTest, InitQpReachesDownByTheLumaBitDepth) {
    PpsFields f;
    f.pps_seq_parameter_set_id = kSps444;
    f.init_qp_minus26 = -50;
    EXPECT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(pps.init_qp_minus26, -50);
    f.init_qp_minus26 = -51;
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_PPS_VALUE);
}

} // namespace
