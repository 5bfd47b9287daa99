// SPDX-License-Identifier: MIT
// Video parameter set: parsing, range checks and storing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"

using namespace zqtest;

namespace {

class VpsTest : public testing::Test {
protected:
    // ZQPS_parseVps on a fresh record, with the number of bits it consumed.
    int32_t parse(const VpsFields &f) {
        rbsp = vpsRbsp(f);
        HevcBitReader reader = rbspReader(rbsp);
        std::memset(&vps, 0, sizeof vps);
        const int32_t rc = ZQPS_parseVps(&reader, &vps);
        consumed = ZQPS_bitsConsumed(&reader);
        return rc;
    }

    // Bits of the VPS without its trailing bits.
    static uint64_t writtenBits(const VpsFields &f) {
        BitWriter w;
        writeVps(w, f);
        return w.bitCount();
    }

    ContextDriver parser;
    Bytes rbsp;
    HevcVps vps{};
    uint64_t consumed = 0;
};

VpsFields withTiming() {
    VpsFields f;
    f.vps_timing_info_present_flag = true;
    return f;
}

struct VpsCase {
    const char *name;
    std::function<void(VpsFields &)> mutate;
    int32_t code;
};

const VpsCase kVpsCases[] = {
    {"reserved_three_2", [](VpsFields &f) { f.vps_reserved_three_2bits = 2; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"max_layers_2", [](VpsFields &f) { f.vps_max_layers_minus1 = 1; }, HEVCPARSER_OK},
    {"max_layers_64", [](VpsFields &f) { f.vps_max_layers_minus1 = 63; }, HEVCPARSER_OK},
    {"sub_layers_6", [](VpsFields &f) { f.vps_max_sub_layers_minus1 = 6; }, HEVCPARSER_OK},
    {"sub_layers_7", [](VpsFields &f) { f.vps_max_sub_layers_minus1 = 7; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"nesting_0_one_sub_layer", [](VpsFields &f) { f.vps_temporal_id_nesting_flag = false; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"nesting_0_two_sub_layers",
     [](VpsFields &f) {
         f.vps_max_sub_layers_minus1 = 1;
         f.vps_temporal_id_nesting_flag = false;
     },
     HEVCPARSER_OK},
    {"reserved_0xfffe", [](VpsFields &f) { f.vps_reserved_0xffff_16bits = 0xFFFE; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"reserved_0x7fff", [](VpsFields &f) { f.vps_reserved_0xffff_16bits = 0x7FFF; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"layer_sets_1023", [](VpsFields &f) { f.vps_num_layer_sets_minus1 = 1023; }, HEVCPARSER_OK},
    {"layer_sets_1024", [](VpsFields &f) { f.vps_num_layer_sets_minus1 = 1024; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"layer_sets_wrap", [](VpsFields &f) { f.vps_num_layer_sets_minus1 = 0xFFFFFFFEu; },
     HEVCPARSER_ERR_VPS_VALUE},
    {"time_scale_0",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_time_scale = 0;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"units_in_tick_0",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_num_units_in_tick = 0;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"ticks_poc_diff_2^31-2",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_poc_proportional_to_timing_flag = true;
         f.vps_num_ticks_poc_diff_one_minus1 = 0x7FFFFFFEu;
     },
     HEVCPARSER_OK},
    {"ticks_poc_diff_2^31-1",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_poc_proportional_to_timing_flag = true;
         f.vps_num_ticks_poc_diff_one_minus1 = 0x7FFFFFFFu;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"ticks_poc_diff_2^32-2",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_poc_proportional_to_timing_flag = true;
         f.vps_num_ticks_poc_diff_one_minus1 = 0xFFFFFFFEu;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"ticks_poc_diff_32_zero_bits", // no code number; +1 wraps to 0
     [](VpsFields &f) {
         f = withTiming();
         f.vps_poc_proportional_to_timing_flag = true;
         f.vps_num_ticks_poc_diff_one_minus1 = 0xFFFFFFFFu;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"hrd_1024",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_num_layer_sets_minus1 = 1023;
         f.vps_num_hrd_parameters = 1024;
     },
     HEVCPARSER_OK},
    {"hrd_more_than_layer_sets",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_num_hrd_parameters = 2; // one layer set
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"hrd_layer_set_idx_1_of_1",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_num_hrd_parameters = 1;
         f.hrd.resize(1);
         f.hrd[0].hrd_layer_set_idx = 1;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"max_layer_id_62", [](VpsFields &f) { f.vps_max_layer_id = 62; }, HEVCPARSER_OK},
    {"max_layer_id_63", [](VpsFields &f) { f.vps_max_layer_id = 63; }, HEVCPARSER_ERR_VPS_VALUE},
    {"dec_pic_buffering_16",
     [](VpsFields &f) {
         f.ordering = {{15, 0, 0}};
     },
     HEVCPARSER_OK},
    {"dec_pic_buffering_17",
     [](VpsFields &f) {
         f.ordering = {{16, 0, 0}};
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"reorder_above_dec_pic_buffering",
     [](VpsFields &f) {
         f.ordering = {{3, 4, 0}};
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"dec_pic_buffering_falls_with_sub_layer",
     [](VpsFields &f) {
         f.vps_max_sub_layers_minus1 = 1;
         f.vps_temporal_id_nesting_flag = true;
         f.vps_sub_layer_ordering_info_present_flag = true;
         f.ordering = {{4, 1, 0}, {3, 1, 0}};
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"hrd_1025",
     [](VpsFields &f) {
         f = withTiming();
         f.vps_num_hrd_parameters = 1025;
     },
     HEVCPARSER_ERR_VPS_VALUE},
    {"extension_with_data",
     [](VpsFields &f) {
         f.vps_extension_flag = true;
         f.vps_extension_data_flag = {true, false, false, true, true};
     },
     HEVCPARSER_OK},
};

void PrintTo(const VpsCase &c, std::ostream *os) {
    *os << c.name;
}

class VpsRangeTest : public VpsTest, public testing::WithParamInterface<VpsCase> {};

TEST_P(VpsRangeTest, InternalAndHostResult) {
    VpsFields f;
    GetParam().mutate(f);
    EXPECT_EQ(parse(f), GetParam().code);
    if (GetParam().code == HEVCPARSER_OK) {
        VpsFields read = f;
        read.vps_extension_data_flag.clear();   // the extension data is not read
        EXPECT_EQ(consumed, writtenBits(read)); // every element, none beyond
    }
    testing::internal::CaptureStdout();
    const int32_t host = parser.feedUnits({vpsNal(f)});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(host, GetParam().code == HEVCPARSER_OK ? HEVCPARSER_OK : HEVCPARSER_ERR_VPS_NAL);
}

INSTANTIATE_TEST_SUITE_P(Cases, VpsRangeTest, testing::ValuesIn(kVpsCases),
                         [](const testing::TestParamInfo<VpsCase> &info) {
                             std::string name = info.param.name;
                             for (char &c : name) {
                                 c = (c == '^' || c == '-') ? '_' : c;
                             }
                             return name;
                         });

TEST_F(VpsTest, DefaultVpsIsStoredAndCurrent) {
    VpsFields f;
    f.vps_video_parameter_set_id = 9;
    ASSERT_EQ(parser.feedUnits({vpsNal(f)}), HEVCPARSER_OK);
    const HevcVps &v = parser.context->vpsTable[9];
    EXPECT_EQ(v.valid, 1);
    EXPECT_EQ(v.vps_video_parameter_set_id, 9);
    EXPECT_EQ(v.vps_reserved_three_2bits, 3);
    EXPECT_EQ(v.vps_max_sub_layers, 1);
    EXPECT_EQ(v.vps_temporal_id_nesting_flag, 1);
    EXPECT_EQ(v.vps_reserved_0xffff_16bits, 0xFFFF);
    EXPECT_EQ(v.profile_tier_level.general.profile_idc, 1);
    EXPECT_EQ(v.profile_tier_level.general.level_idc, 60);
    EXPECT_EQ(v.vps_max_dec_pic_buffering[0], 5);
    EXPECT_EQ(v.vps_num_layer_sets, 1u);
}

TEST_F(VpsTest, SubLayersDriveProfileAndOrdering) {
    VpsFields f;
    f.vps_max_sub_layers_minus1 = 6;
    f.profile_tier_level.sub_layers.resize(6);
    f.profile_tier_level.sub_layers[0].sub_layer_profile_present_flag = true;
    f.profile_tier_level.sub_layers[0].profile.profile_idc = 2;
    f.profile_tier_level.sub_layers[5].sub_layer_level_present_flag = true;
    f.profile_tier_level.sub_layers[5].sub_layer_level_idc = 120;
    for (uint32_t i = 0; i < 7; ++i) {
        f.ordering.push_back({i + 2, i, 1000 + i});
    }
    f.vps_max_layer_id = 5;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
    EXPECT_EQ(vps.vps_max_sub_layers, 7);
    EXPECT_EQ(vps.profile_tier_level.sub_layer[0].profile_idc, 2);
    EXPECT_EQ(vps.profile_tier_level.sub_layer[5].level_idc, 120);
    for (uint32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(vps.vps_max_dec_pic_buffering[i], i + 3);
        EXPECT_EQ(vps.vps_max_num_reorder_pics[i], i);
        EXPECT_EQ(vps.vps_max_latency_increase_plus1[i], 1000 + i);
    }
    EXPECT_EQ(vps.vps_max_layer_id, 5u);

    // Without ordering info one triple is read for three sub-layers.
    f.vps_max_sub_layers_minus1 = 2;
    f.vps_sub_layer_ordering_info_present_flag = false;
    f.ordering = {{3, 1, 7}};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(vps.vps_max_dec_pic_buffering[i], 4);
        EXPECT_EQ(vps.vps_max_num_reorder_pics[i], 1);
        EXPECT_EQ(vps.vps_max_latency_increase_plus1[i], 7u);
    }
    EXPECT_EQ(vps.vps_max_dec_pic_buffering[3], 0);
}

TEST_F(VpsTest, LayerSetsKeepTheFlagOfLayerZero) {
    VpsFields f;
    f.vps_max_layer_id = 3;
    f.vps_num_layer_sets_minus1 = 3;
    f.layer_id_included_flag = {
        {true, false, true, true}, {false, true, true, true}, {true, true, false, false}};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
    EXPECT_EQ(vps.vps_num_layer_sets, 4u);
    EXPECT_EQ(vps.layer_id_included_flag[0], 0);
    EXPECT_EQ(vps.layer_id_included_flag[1], 1);
    EXPECT_EQ(vps.layer_id_included_flag[2], 0);
    EXPECT_EQ(vps.layer_id_included_flag[3], 1);

    // One layer set reads no flag at all.
    f.vps_num_layer_sets_minus1 = 0;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
}

TEST_F(VpsTest, TimingAndOneHrdStructure) {
    VpsFields f = withTiming();
    f.vps_num_units_in_tick = 0xFFFFFFFFu; // full 32-bit reads
    f.vps_time_scale = 0x80000001u;
    f.vps_poc_proportional_to_timing_flag = true;
    f.vps_num_ticks_poc_diff_one_minus1 = 0;
    f.vps_num_hrd_parameters = 1;
    f.hrd.resize(1);
    f.hrd[0].hrd_layer_set_idx = 0;
    f.hrd[0].hrd.vcl_hrd_parameters_present_flag = true;
    f.hrd[0].hrd.bit_rate_scale = 9;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
    EXPECT_EQ(vps.vps_num_units_in_tick, 0xFFFFFFFFu);
    EXPECT_EQ(vps.vps_time_scale, 0x80000001u);
    EXPECT_EQ(vps.vps_num_ticks_poc_diff_one, 1);
    EXPECT_EQ(vps.vps_num_hrd_parameters, 1u);
    EXPECT_EQ(vps.cprms_present_flag[0], 1);
    EXPECT_EQ(vps.hrd_parameters[0].vcl_hrd_parameters_present_flag, 1);
    EXPECT_EQ(vps.hrd_parameters[0].bit_rate_scale, 9u);
}

TEST_F(VpsTest, FurtherHrdStructuresAreConsumedAndDropped) {
    // The second structure has no common information: it takes NAL, VCL and
    // sub-picture parameters from the first, so each of its CPB entries is
    // four ue(v) values and one bit in two lists.
    VpsFields f = withTiming();
    f.vps_max_sub_layers_minus1 = 1;
    f.vps_num_hrd_parameters = 3;
    f.hrd.resize(3);
    f.hrd[0].hrd_layer_set_idx = 4;
    f.hrd[0].hrd.vcl_hrd_parameters_present_flag = true;
    f.hrd[0].hrd.sub_pic_hrd_params_present_flag = true;
    f.hrd[0].hrd.tick_divisor_minus2 = 77;
    f.hrd[1].cprms_present_flag = false;
    f.vps_num_layer_sets_minus1 = 4; // hrd_layer_set_idx names one of them
    f.hrd[1].hrd_layer_set_idx = 3;
    f.hrd[1].hrd.sub_layers.resize(2);
    f.hrd[1].hrd.sub_layers[1].cpb_cnt_minus1 = 3;
    f.hrd[2].hrd.nal_hrd_parameters_present_flag = false;
    f.hrd[2].hrd.sub_layers.resize(2);
    f.hrd[2].hrd.sub_layers[0].low_delay_hrd_flag = true;
    f.vps_extension_flag = true;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(consumed, writtenBits(f));
    EXPECT_EQ(vps.vps_num_hrd_parameters, 3u);
    EXPECT_EQ(vps.hrd_layer_set_idx[0], 4u);
    EXPECT_EQ(vps.hrd_parameters[0].tick_divisor_minus2, 77u);
    EXPECT_EQ(vps.hrd_parameters[0].sub_layer[1].cpb_cnt_minus1, 0u);
}

TEST_F(VpsTest, SecondVpsReplacesTheFirst) {
    VpsFields first = withTiming();
    first.vps_video_parameter_set_id = 2;
    first.vps_max_layer_id = 7;
    VpsFields second;
    second.vps_video_parameter_set_id = 2;
    ASSERT_EQ(parser.feedUnits({vpsNal(first), vpsNal(second)}), HEVCPARSER_OK);
    const HevcVps &v = parser.context->vpsTable[2];
    EXPECT_EQ(v.vps_timing_info_present_flag, 0);
    EXPECT_EQ(v.vps_num_units_in_tick, 0u);
    EXPECT_EQ(v.vps_max_layer_id, 0u);
}

TEST_F(VpsTest, FailedVpsIsStoredAndSatisfiesSps) {
    VpsFields f;
    f.vps_video_parameter_set_id = 6;
    f.vps_reserved_three_2bits = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({vpsNal(f)}), HEVCPARSER_ERR_VPS_NAL);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[HevcParse]: Parse error! the error type is -1 \n");
    const HevcVps &v = parser.context->vpsTable[6];
    EXPECT_EQ(v.valid, 1);
    EXPECT_EQ(v.vps_video_parameter_set_id, 6);
    EXPECT_EQ(v.vps_reserved_three_2bits, 1);
    EXPECT_EQ(v.vps_max_sub_layers, 0);
    EXPECT_EQ(v.vps_reserved_0xffff_16bits, 0);
    // Its nesting flag is 0, so an SPS with several sub-layers may clear its own.
    SpsFields s;
    s.sps_video_parameter_set_id = 6;
    s.sps_max_sub_layers_minus1 = 2;
    s.sps_temporal_id_nesting_flag = false;
    EXPECT_EQ(parser.feedUnits({spsNal(s)}), HEVCPARSER_OK);
    EXPECT_EQ(parser.context->spsTable[0].vps, &v);
}

TEST_F(VpsTest, ExtensionFlagBeyondPayloadIsBitstreamError) {
    BitWriter w;
    writeVps(w, VpsFields{});
    Bytes data = w.data();
    // The writer's last byte carries the extension flag and nothing the
    // range checks look at.
    ASSERT_EQ(w.bitCount() % 8, 1u);
    data.pop_back();
    HevcBitReader reader = rbspReader(data);
    std::memset(&vps, 0, sizeof vps);
    EXPECT_EQ(ZQPS_parseVps(&reader, &vps), HEVCPARSER_ERR_BITSTREAM);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.feedUnits({nalUnit(32, data)}), HEVCPARSER_ERR_VPS_NAL);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(parser.context->vpsTable[0].valid, 1);
}

} // namespace
