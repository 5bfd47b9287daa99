// SPDX-License-Identifier: MIT
// The reasons that the PPS range and SCC extensions, scaling_list_data( ) and
// st_ref_pic_set( ) give for a failure, as the host reads them after
// HevcParserOneFrame: the check, the element with its indices, the value,
// the range allowed and the clause, with the rule and the library's message
// where there is one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "context_driver.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

// The units of one packet: VPS, SPS and PPS, then a slice when there is one.
struct Units {
    // The mutators fill these fields before any unit is written, so the slice is later coded
    // against the same SPS and PPS that the packet carries.
    VpsFields vps;
    SpsFields sps;
    PpsFields pps;
    // A mutator that fills slice must set this too, otherwise the slice is neither written nor
    // sent.
    bool withSlice = false;
    SliceFields slice;
};

// Announces a range extension in the PPS and returns its fields. It does no more than set two
// flags, so a mutator may call it once for each field it changes.
PpsRangeExtensionFields &range(Units &u) {
    u.pps.pps_extension_present_flag = true;
    u.pps.pps_range_extension_flag = true;
    return u.pps.range_extension;
}

// The same for the SCC extension. The offsets and palette entries inside it have enabling flags of
// their own, which the caller sets.
PpsSccExtensionFields &scc(Units &u) {
    u.pps.pps_extension_present_flag = true;
    u.pps.pps_scc_extension_flag = true;
    return u.pps.scc_extension;
}

// Palette predictor initialisers in the PPS over an 8-bit SPS whose
// PaletteMaxPredictorSize is 128.
PpsSccExtensionFields &palette(Units &u, uint64_t count) {
    // The limit on the count comes from the SPS, not from the PPS: palette_max_size 64 + delta 64
    // = 128. A count of 129 is therefore the first one refused.
    u.sps.sps_extension_present_flag = true;
    u.sps.sps_scc_extension_flag = true;
    u.sps.scc_extension.palette_mode_enabled_flag = true;
    u.sps.scc_extension.palette_max_size = 64;
    u.sps.scc_extension.delta_palette_max_predictor_size = 64;
    PpsSccExtensionFields &e = scc(u);
    e.pps_palette_predictor_initializers_present_flag = true;
    e.pps_num_palette_predictor_initializers = count;
    return e;
}

// Makes the PPS carry its own scaling lists and returns the entry of one matrix. The indices are
// those of the syntax, sizeId first, then matrixId.
ScalingListEntryFields &scalingList(Units &u, int sizeId, int matrixId) {
    u.pps.pps_scaling_list_data_present_flag = true;
    return u.pps.scaling_list.list[sizeId][matrixId];
}

// One broken element and the reason expected for it. value, minimum and maximum are those of the
// element as coded in the bitstream, even where the limit is set for a value derived from it.
struct ReasonCase {
    const char *name;
    std::function<void(Units &)> mutate;
    int32_t check;
    const char *element;
    int64_t value;
    int64_t minimum;
    int64_t maximum;
    const char *clause;
    const char *rule;    // "" for a plain range
    const char *message; // the library's message, "" for none
};

// kCases keeps a pointer into this string, so it must stay defined above the table and must not
// change. The text is compared byte for byte, spelling included.
const std::string kDeltaPocS0Message = "[HevcParser]" + kColon + "worning" + kColon +
                                       "The delta_poc_s0_minus1 is out of range" + kColon +
                                       "32768\n";
const std::string kAbsDeltaRpsMessage = "[HevcParser]" + kColon + "worning" + kColon +
                                        "The abs_delta_rps_minus1 is out of range" + kColon +
                                        "32768\n";

// Each mutator starts from default units and leaves the named element as the one that stops the
// parse, because the test looks at the last reason given.
const ReasonCase kCases[] = {
    // PPS range extension.
    {"chroma_qp_offset_list_len",
     [](Units &u) {
         // The list length and its entries are coded only behind this flag. A value of 6 means 7
         // entries, and the maximum of 5 stands for 6.
         range(u).chroma_qp_offset_list_enabled_flag = true;
         range(u).chroma_qp_offset_list_len_minus1 = 6;
     },
     HEVCPARSER_ERR_PPS_VALUE, "chroma_qp_offset_list_len_minus1", 6, 0, 5, "7.4.3.3.2", "", ""},
    {"transform_skip_size_by_MaxTbLog2SizeY",
     [](Units &u) {
         // Without this flag the size element is not written at all. The largest value follows
         // from the transform block size: 5 - 2 = 3.
         u.pps.transform_skip_enabled_flag = true;
         range(u).log2_max_transform_skip_block_size_minus2 = 4; // MaxTbLog2SizeY 5
     },
     HEVCPARSER_ERR_PPS_VALUE, "log2_max_transform_skip_block_size_minus2", 4, 0, 3, "7.4.3.3.2",
     "", ""},
    {"cb_offset_list_entry_1",
     [](Units &u) {
         PpsRangeExtensionFields &e = range(u);
         e.chroma_qp_offset_list_enabled_flag = true;
         e.chroma_qp_offset_list_len_minus1 = 2;
         // The first entry, 12, is still in range, so the reason has to carry index 1.
         e.cb_qp_offset_list = {12, -13, 0};
     },
     HEVCPARSER_ERR_PPS_VALUE, "cb_qp_offset_list[1]", -13, -12, 12, "7.4.3.3.2", "", ""},
    {"cross_component_in_420",
     [](Units &u) { range(u).cross_component_prediction_enabled_flag = true; },
     HEVCPARSER_ERR_PPS_VALUE, "cross_component_prediction_enabled_flag", 1, 0, 0, "7.4.3.3.2",
     "1 while ChromaArrayType is not 3", ""},
    {"sao_scale_chroma_at_8_bits", [](Units &u) { range(u).log2_sao_offset_scale_chroma = 1; },
     HEVCPARSER_ERR_PPS_VALUE, "log2_sao_offset_scale_chroma", 1, 0, 0, "7.4.3.3.2", "", ""},
    // PPS SCC extension.
    {"act_cr_offset_as_coded",
     [](Units &u) {
         PpsSccExtensionFields &e = scc(u);
         e.residual_adaptive_colour_transform_enabled_flag = true;
         // The limit of -12 to 12 holds for the offset after 3 is taken away. The reason gives it
         // in coded terms: -12 + 3 = -9 and 12 + 3 = 15.
         e.pps_act_cr_qp_offset_plus3 = -10; // PpsActQpOffsetCr -13
     },
     HEVCPARSER_ERR_PPS_VALUE, "pps_act_cr_qp_offset_plus3", -10, -9, 15, "7.4.3.3.3", "", ""},
    {"palette_initializers_by_predictor_size", [](Units &u) { palette(u, 129); },
     HEVCPARSER_ERR_PPS_VALUE, "pps_num_palette_predictor_initializers", 129, 0, 128, "7.4.3.3.3",
     "", ""},
    {"palette_luma_entry_depth", [](Units &u) { palette(u, 2).luma_bit_depth_entry_minus8 = 2; },
     HEVCPARSER_ERR_PPS_VALUE, "luma_bit_depth_entry_minus8", 2, 0, 0, "7.4.3.3.3",
     "differs from bit_depth_luma_minus8 of the SPS", ""},
    // scaling_list_data( ) in the PPS.
    {"pred_matrix_delta_32x32",
     [](Units &u) {
         // For 32x32 the matrixId goes in steps of 3, so from matrixId 3 one step back reaches
         // matrixId 0 and a delta of 2 would point before the first list.
         scalingList(u, 3, 3).scaling_list_pred_matrix_id_delta = 2; // matrixId 3 is the second
     },
     HEVCPARSER_ERR_SCALING_LIST, "scaling_list_pred_matrix_id_delta[3][3]", 2, 0, 1, "7.4.5", "",
     ""},
    {"dc_coef_16x16",
     [](Units &u) {
         // The DC coefficient exists from sizeId 2 on, and its index starts there: list[2][4] is
         // reported as [0][4].
         ScalingListEntryFields &e = scalingList(u, 2, 4);
         e.scaling_list_pred_mode_flag = true;
         // The DC value is 248 + 8 = 256, one above 255. The bounds -7 and 247 stand for 1 and
         // 255.
         e.scaling_list_dc_coef_minus8 = 248;
     },
     HEVCPARSER_ERR_SCALING_LIST, "scaling_list_dc_coef_minus8[0][4]", 248, -7, 247, "7.4.5", "",
     ""},
    {"delta_coef",
     [](Units &u) {
         ScalingListEntryFields &e = scalingList(u, 1, 2);
         e.scaling_list_pred_mode_flag = true;
         // The first delta passes and the second fails, but the reason names this element without
         // an index.
         e.scaling_list_delta_coef = {0, -129};
     },
     HEVCPARSER_ERR_SCALING_LIST, "scaling_list_delta_coef", -129, -128, 127, "7.4.5", "", ""},
    // st_ref_pic_set( ) in the SPS (sps_max_dec_pic_buffering_minus1 4) and
    // in a slice header.
    {"delta_poc_s0_entry_1",
     [](Units &u) {
         // Each entry holds the coded delta_poc_s0_minus1 and its used flag. The first is valid,
         // so the failure carries index 1.
         u.sps.st_ref_pic_sets[0].negative = {{0, true}, {32768, true}};
     },
     HEVCPARSER_ERR_ST_RPS, "delta_poc_s0_minus1[1]", 32768, 0, 32767, "7.4.8", "",
     kDeltaPocS0Message.c_str()},
    {"abs_delta_rps",
     [](Units &u) {
         // The delta is given as a whole number here: its size 32769 is coded minus 1 as 32768,
         // one above the maximum.
         u.sps.st_ref_pic_sets[1] = predictedRps(-32769, {{true, true}, {true, true}});
     },
     HEVCPARSER_ERR_ST_RPS, "abs_delta_rps_minus1", 32768, 0, 32767, "7.4.8", "",
     kAbsDeltaRpsMessage.c_str()},
    {"positive_pics_behind_negative_ones",
     [](Units &u) {
         // Three negative pictures leave room for 4 - 3 = 1 positive one, and the set has 2. The
         // library's message counts both kinds together and gives the limit as 5, which is 4 + 1.
         u.sps.st_ref_pic_sets[0] = explicitRps({-1, -2, -3, 1, 2});
     },
     HEVCPARSER_ERR_ST_RPS, "num_positive_pics", 2, 0, 1, "7.4.8", "",
     "[HevcParser]\xA3\xBA"
     "worning:The pics num of current rps set is out of range, negative+positive:5, "
     "MaxDecPicBuffer in the Max_temporal_layers:5\n"},
    {"predicted_set_size",
     [](Units &u) {
         u.sps.st_ref_pic_sets[0] = explicitRps({-1, -2, -3, -4});
         // A predicted set has one entry for each picture of its reference set and one for that
         // set itself: 4 + 1 = 5, all of them kept here.
         u.sps.st_ref_pic_sets[1] = predictedRps(-1, std::vector<StRpsPredEntry>(5));
     },
     HEVCPARSER_ERR_ST_RPS, "NumDeltaPocs[1]", 5, 0, 4, "7.4.8",
     "more pictures than sps_max_dec_pic_buffering_minus1",
     "[HevcParser]\xA3\xBA"
     "worning:The pics of current rps set is out of range, negative+positive:5, "
     "MaxDecPicBuffer in the Max_temporal_layers:5\n"},
    {"slice_delta_idx",
     [](Units &u) {
         // delta_idx_minus1 is coded only in a slice header, so this case needs a slice with a set
         // of its own. A value of 2 reaches back three sets, while the range ends at 1.
         u.withSlice = true;
         u.slice.slice_type = kSliceP;
         u.slice.short_term_ref_pic_set_sps_flag = false;
         u.slice.st_ref_pic_set = predictedRps(-1, std::vector<StRpsPredEntry>(2), 2);
     },
     HEVCPARSER_ERR_ST_RPS, "delta_idx_minus1", 2, 0, 1, "7.4.8", "",
     "[HevcParser]\xA3\xBA"
     "The value of delta_idx_minus1 is out of range:2,2\n"},
};

// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.name;
}

class PpsExtRpsReasonTest : public ParserTest, public testing::WithParamInterface<ReasonCase> {};

TEST_P(PpsExtRpsReasonTest, LastReasonNamesTheCheck) {
    const ReasonCase &c = GetParam();
    Units u;
    c.mutate(u);
    std::vector<Bytes> units = {vpsNal(u.vps), spsNal(u.sps), ppsNal(u.pps)};
    if (u.withSlice) {
        units.push_back(sliceNal(kTrailR, u.slice, u.sps, u.pps));
    }
    const FeedResult fed = feed(packet(units));
    ASSERT_LT(fed.rc, 0);

    // With a null record the call is used for its return value alone, the number of reasons held.
    const int32_t count = HevcParserGetReason(ctx, 0, nullptr);
    ASSERT_GE(count, 1);
    HevcParserReason last{};
    // The return value is the count again, not the index. Reasons are numbered from 0 in the order
    // given, so the last is count - 1.
    ASSERT_EQ(HevcParserGetReason(ctx, static_cast<uint32_t>(count - 1), &last), count);
    EXPECT_EQ(last.kind, HEVCPARSER_REASON_FAILURE);
    EXPECT_EQ(last.result, fed.rc);
    EXPECT_EQ(last.check, c.check);
    EXPECT_STREQ(last.element, c.element);
    // Compared for equality, so a reason that sets a further field bit fails too.
    EXPECT_EQ(last.fields, HEVCPARSER_REASON_HAS_VALUE | HEVCPARSER_REASON_HAS_RANGE);
    EXPECT_EQ(last.value, c.value);
    EXPECT_EQ(last.minimum, c.minimum);
    EXPECT_EQ(last.maximum, c.maximum);
    EXPECT_STREQ(last.clause, c.clause);
    EXPECT_STREQ(last.rule, c.rule);

    // The library's own message comes just before the failure, with the same
    // reason, and reaches standard output byte for byte.
    const std::string message = c.message;
    // The line printed for the result code stands alone when the library has no message, which
    // also proves that such a case prints nothing else.
    std::string printed = parseErrorLine(fed.rc);
    if (!message.empty()) {
        ASSERT_GE(count, 2);
        HevcParserReason said{};
        HevcParserGetReason(ctx, static_cast<uint32_t>(count - 2), &said);
        EXPECT_EQ(said.message, message);
        EXPECT_STREQ(said.element, c.element);
        EXPECT_EQ(said.value, c.value);
        // The message is printed first, when the check fails, and the line for the result code
        // follows it.
        printed = message + printed;
    }
    EXPECT_EQ(fed.out, printed);
}

INSTANTIATE_TEST_SUITE_P(Cases, PpsExtRpsReasonTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ReasonCase> &info) {
                             // Used as part of the test name, so a case name may hold only
                             // letters, digits and underscores and must not occur twice.
                             return std::string(info.param.name);
                         });

} // namespace
