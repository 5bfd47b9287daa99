// SPDX-License-Identifier: MIT
// The reasons that VPS and SPS failures leave (HevcParserGetReason): for each
// kind of check, the internal code, the element with its indices, the value,
// the range and the clause, as a host reads them after HevcParserOneFrame.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "common/result.h"
#include "context_driver.h"
#include "param_set_writer.h"

using namespace zqtest;

namespace {

Bytes vpsPacket(const std::function<void(VpsFields &)> &mutate) {
    VpsFields f;
    mutate(f);
    return packet({vpsNal(f)});
}

Bytes spsPacket(const std::function<void(SpsFields &)> &mutate) {
    SpsFields f;
    mutate(f);
    return packet({vpsNal(), spsNal(f)});
}

void withVpsHrd(VpsFields &f, const SubLayerHrdFields &subLayer) {
    f.vps_timing_info_present_flag = true;
    f.vps_num_hrd_parameters = 1;
    f.hrd.resize(1);
    f.hrd[0].hrd.sub_layers = {subLayer};
}

void withVuiHrd(SpsFields &f, const SubLayerHrdFields &subLayer) {
    f.vui_parameters_present_flag = true;
    f.vui.vui_timing_info_present_flag = true;
    f.vui.vui_hrd_parameters_present_flag = true;
    f.vui.hrd.sub_layers = {subLayer};
}

void withScc(SpsFields &f) {
    f.sps_extension_present_flag = true;
    f.sps_scc_extension_flag = true;
}

constexpr int64_t kNoRange = INT64_MIN;
constexpr int64_t kUeInvalid = 0xFFFFFFFFll;

struct ReasonCase {
    const char *name;
    std::function<Bytes()> packet;
    int32_t result; // what HevcParserOneFrame returns
    int32_t check;  // the internal code of the failed check
    const char *element;
    int64_t value;
    int64_t minimum; // kNoRange for a rule without a range
    int64_t maximum;
    bool hasRule;
    const char *clause;
    int32_t parameterSetId;
};

const ReasonCase kCases[] = {
    // VPS: plain range, rule, derived range, indexed element, and the HRD
    // failure that the VPS reports.
    {"VpsReservedThree",
     [] { return vpsPacket([](VpsFields &f) { f.vps_reserved_three_2bits = 2; }); },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_reserved_three_2bits", 2, 3, 3, false,
     "7.4.3.1", 0},
    {"VpsSubLayersMinus1",
     [] { return vpsPacket([](VpsFields &f) { f.vps_max_sub_layers_minus1 = 7; }); },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_max_sub_layers_minus1", 7, 0, 6, false,
     "7.4.3.1", 0},
    {"VpsNestingForOneSubLayer",
     [] { return vpsPacket([](VpsFields &f) { f.vps_temporal_id_nesting_flag = false; }); },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_temporal_id_nesting_flag", 0, kNoRange, 0,
     true, "7.4.3.1", 0},
    {"VpsHrdCountAboveLayerSets",
     [] {
         return vpsPacket([](VpsFields &f) {
             f.vps_timing_info_present_flag = true;
             f.vps_num_hrd_parameters = 2;
         });
     },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_num_hrd_parameters", 2, 0, 1, false,
     "7.4.3.1", 0},
    {"VpsHrdLayerSetIdx",
     [] {
         return vpsPacket([](VpsFields &f) {
             withVpsHrd(f, SubLayerHrdFields{});
             f.hrd[0].hrd_layer_set_idx = 1;
         });
     },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "hrd_layer_set_idx[0]", 1, 0, 0, false, "7.4.3.1",
     0},
    {"VpsTicksPocDiffKeptInInt32",
     [] {
         return vpsPacket([](VpsFields &f) {
             f.vps_timing_info_present_flag = true;
             f.vps_poc_proportional_to_timing_flag = true;
             f.vps_num_ticks_poc_diff_one_minus1 = 0x7FFFFFFF;
         });
     },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_num_ticks_poc_diff_one_minus1", 0x7FFFFFFF, 0,
     0x7FFFFFFE, false, "7.4.3.1", 0},
    {"VpsOrderingBelowTheSubLayerBeneath",
     [] {
         return vpsPacket([](VpsFields &f) {
             f.vps_max_sub_layers_minus1 = 1;
             f.ordering = {{4, 2, 0}, {3, 2, 0}};
         });
     },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_VPS_VALUE, "vps_max_dec_pic_buffering_minus1[1]", 3, 4, 15,
     false, "7.4.3.1", 0},
    {"VpsHrdElementalDuration",
     [] {
         return vpsPacket([](VpsFields &f) {
             SubLayerHrdFields subLayer;
             subLayer.fixed_pic_rate_general_flag = true;
             subLayer.elemental_duration_in_tc_minus1 = 2048;
             withVpsHrd(f, subLayer);
         });
     },
     HEVCPARSER_ERR_VPS_NAL, ZQPS_ERR_HRD_VALUE, "elemental_duration_in_tc_minus1[0]", 2048, 0,
     2047, false, "E.3.2", 0},
    // SPS: its identifier, derived ranges, rules, the conformance window, PCM.
    {"SpsIdentifier",
     [] { return spsPacket([](SpsFields &f) { f.sps_seq_parameter_set_id = 16; }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "sps_seq_parameter_set_id", 16, 0, 15, false,
     "7.4.3.2.1", -1},
    {"SpsPocLsbNamesItsSet",
     [] {
         return spsPacket([](SpsFields &f) {
             f.sps_seq_parameter_set_id = 3;
             f.log2_max_pic_order_cnt_lsb_minus4 = 13;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "log2_max_pic_order_cnt_lsb_minus4", 13, 0, 12,
     false, "7.4.3.2.1", 3},
    {"SpsNestingForOneSubLayer",
     [] { return spsPacket([](SpsFields &f) { f.sps_temporal_id_nesting_flag = false; }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "sps_temporal_id_nesting_flag", 0, kNoRange, 0,
     true, "7.4.3.2.1", -1},
    {"SpsWidthOfWholeCodingBlocks",
     [] { return spsPacket([](SpsFields &f) { f.pic_width_in_luma_samples = 420; }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "pic_width_in_luma_samples", 420, kNoRange, 0,
     true, "7.4.3.2.1", 0},
    {"SpsConformanceWindowWidth",
     [] {
         return spsPacket([](SpsFields &f) {
             f.conformance_window_flag = true;
             f.conf_win_left_offset = 100;
             f.conf_win_right_offset = 108; // 2 * 208 leaves none of the 416 columns
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "conf_win_right_offset", 108, 0, 107, true,
     "7.4.3.2.1", 0},
    {"SpsCtbSize",
     [] { return spsPacket([](SpsFields &f) { f.log2_diff_max_min_luma_coding_block_size = 4; }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "CtbLog2SizeY", 7, 4, 6, false, "A.3", 0},
    {"SpsTransformDepthIntra",
     [] { return spsPacket([](SpsFields &f) { f.max_transform_hierarchy_depth_intra = 5; }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "max_transform_hierarchy_depth_intra", 5, 0, 4,
     false, "7.4.3.2.1", 0},
    {"SpsPcmDeeperThanTheSamples",
     [] {
         return spsPacket([](SpsFields &f) {
             f.pcm_enabled_flag = true;
             f.pcm_sample_bit_depth_chroma_minus1 = 8;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "pcm_sample_bit_depth_chroma_minus1", 8, 0, 7,
     false, "7.4.3.2.1", 0},
    {"SpsOrderingReorderAboveBuffering",
     [] { return spsPacket([](SpsFields &f) {
              f.ordering = {{2, 3, 0}};
          }); },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "sps_max_num_reorder_pics[0]", 3, 0, 2, false,
     "7.4.3.2.1", 0},
    {"SpsLongTermCount",
     [] {
         return spsPacket([](SpsFields &f) {
             f.long_term_ref_pics_present_flag = true;
             f.num_long_term_ref_pics_sps = 33;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "num_long_term_ref_pics_sps", 33, 0, 32, false,
     "7.4.3.2.1", 0},
    // VUI and the HRD behind it.
    {"VuiChromaLocBottom",
     [] {
         return spsPacket([](SpsFields &f) {
             f.vui_parameters_present_flag = true;
             f.vui.chroma_loc_info_present_flag = true;
             f.vui.chroma_sample_loc_type_bottom_field = 6;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "chroma_sample_loc_type_bottom_field", 6, 0, 5,
     false, "E.3.1", 0},
    {"VuiTimeScale",
     [] {
         return spsPacket([](SpsFields &f) {
             f.vui_parameters_present_flag = true;
             f.vui.vui_timing_info_present_flag = true;
             f.vui.vui_time_scale = 0;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "vui_time_scale", 0, 1, 0xFFFFFFFFll, false,
     "E.3.1", 0},
    {"VuiHrdSecondBitRate",
     [] {
         return spsPacket([](SpsFields &f) {
             SubLayerHrdFields subLayer;
             subLayer.cpb_cnt_minus1 = 1;
             subLayer.nal = {CpbEntryFields{}, CpbEntryFields{}};
             subLayer.nal[1].bit_rate_value_minus1 = kUeInvalid;
             withVuiHrd(f, subLayer);
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_HRD_VALUE, "bit_rate_value_minus1[1]", kUeInvalid, 0,
     kUeInvalid - 1, false, "E.3.3", 0},
    {"VuiHrdCpbCount",
     [] {
         return spsPacket([](SpsFields &f) {
             SubLayerHrdFields subLayer;
             subLayer.cpb_cnt_minus1 = 32;
             withVuiHrd(f, subLayer);
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_HRD_VALUE, "cpb_cnt_minus1[0]", 32, 0, 31, false, "E.3.2", 0},
    // The screen content coding extension.
    {"SccDeltaWithoutPalette",
     [] {
         return spsPacket([](SpsFields &f) {
             withScc(f);
             f.scc_extension.palette_mode_enabled_flag = true;
             f.scc_extension.delta_palette_max_predictor_size = 1;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "delta_palette_max_predictor_size", 1, kNoRange, 0,
     true, "7.4.3.2.3", 0},
    {"SccPredictorInitializers",
     [] {
         return spsPacket([](SpsFields &f) {
             withScc(f);
             f.scc_extension.palette_mode_enabled_flag = true;
             f.scc_extension.palette_max_size = 4;
             f.scc_extension.delta_palette_max_predictor_size = 2;
             f.scc_extension.sps_palette_predictor_initializers_present_flag = true;
             f.scc_extension.sps_num_palette_predictor_initializers_minus1 = 6;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "sps_num_palette_predictor_initializers_minus1", 6,
     0, 5, false, "7.4.3.2.3", 0},
    {"SccReservedMvResolution",
     [] {
         return spsPacket([](SpsFields &f) {
             withScc(f);
             f.scc_extension.motion_vector_resolution_control_idc = 3;
         });
     },
     HEVCPARSER_ERR_SPS_NAL, ZQPS_ERR_SPS_VALUE, "motion_vector_resolution_control_idc", 3, 0, 2,
     false, "7.4.3.2.3", 0},
};

class SpsVpsReasonsTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(SpsVpsReasonsTest, LastReasonNamesTheCheck) {
    const ReasonCase &c = GetParam();
    ContextDriver driver;
    const FeedResult fed = driver.feedCapturing(c.packet());
    ASSERT_EQ(fed.rc, c.result);
    const int32_t count = HevcParserGetReason(driver.context, 0, nullptr);
    ASSERT_GT(count, 0);
    HevcParserReason reason;
    ASSERT_EQ(HevcParserGetReason(driver.context, static_cast<uint32_t>(count - 1), &reason),
              count);
    EXPECT_EQ(reason.kind, HEVCPARSER_REASON_FAILURE);
    EXPECT_EQ(reason.result, c.result);
    EXPECT_EQ(reason.check, c.check);
    EXPECT_STREQ(reason.element, c.element);
    EXPECT_EQ(reason.value, c.value);
    const bool ranged = c.minimum != kNoRange;
    EXPECT_EQ(reason.fields,
              HEVCPARSER_REASON_HAS_VALUE | (ranged ? HEVCPARSER_REASON_HAS_RANGE : 0u));
    if (ranged) {
        EXPECT_EQ(reason.minimum, c.minimum);
        EXPECT_EQ(reason.maximum, c.maximum);
    }
    EXPECT_EQ(reason.rule[0] != '\0', c.hasRule) << reason.rule;
    EXPECT_STREQ(reason.clause, c.clause);
    EXPECT_EQ(reason.parameterSetId, c.parameterSetId);
}

INSTANTIATE_TEST_SUITE_P(Cases, SpsVpsReasonsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReasonCase> &info) {
                             return std::string(info.param.name);
                         });

// A profile space other than 0 is told and the VPS goes on: the message is a
// note of no failure before whatever the VPS fails on later, printed as it
// always was.
TEST(SpsVpsReasonsMessageTest, ProfileSpaceIsANoteWithItsMessage) {
    VpsFields f;
    f.profile_tier_level.general.profile_space = 1;
    ContextDriver driver;
    const FeedResult fed = driver.feedCapturing(packet({vpsNal(f)}));
    const std::string message = "[HevcParse]:ZQPS_parseProfileTier error!\n";
    EXPECT_EQ(fed.out.compare(0, message.size(), message), 0) << fed.out;
    ASSERT_GT(HevcParserGetReason(driver.context, 0, nullptr), 0);
    HevcParserReason reason;
    HevcParserGetReason(driver.context, 0, &reason);
    EXPECT_EQ(reason.kind, HEVCPARSER_REASON_NOTE);
    EXPECT_EQ(reason.check, 0);
    EXPECT_STREQ(reason.element, "general_profile_space");
    EXPECT_EQ(reason.value, 1);
    EXPECT_EQ(reason.minimum, 0);
    EXPECT_EQ(reason.maximum, 0);
    EXPECT_STREQ(reason.clause, "7.4.4");
    EXPECT_STREQ(reason.message, message.c_str());
    EXPECT_EQ(reason.parameterSetId, 0);
}

} // namespace
