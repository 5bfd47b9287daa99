// SPDX-License-Identifier: MIT
// hrd_parameters( ): bit budgets and what is stored.
#include <gtest/gtest.h>

#include <cstring>

#include "common/result.h"
#include "param_set_writer.h"
#include "paramsets/hrd_parameters.h"

using namespace zqtest;

namespace {

// Round-trips HEVC HRD structures: field values go through a bit writer, the parser under test
// reads the bits back, and the tests compare consumed bits, stored fields or result codes. Most
// tests go through parseWithSentinel, which catches a parser that stops early or late; the bounds
// test calls the parser directly because it needs the result code. The record is zeroed before
// each parse, so a field the parser leaves alone reads as 0 or as whatever the test preset.
constexpr uint32_t kSentinel = 0x5A;

// Parses the structure and checks that the sentinel byte behind it comes
// next; returns the bits the parser consumed.
uint64_t parseWithSentinel(const BitWriter &written, HevcHrdParameters *hrd, uint8_t commonInf,
                           int32_t maxSubLayersMinus1) {
    // Works on a copy, so the caller's writer keeps its own bit count without the sentinel and can
    // still be compared with the result.
    BitWriter w = written;
    w.u(8, kSentinel);
    const Bytes data = w.data();
    HevcBitReader reader = rbspReader(data);
    ZQPS_parseHrdParameters(&reader, hrd, commonInf, maxSubLayersMinus1);
    // Taken before the sentinel is read, otherwise the count would be 8 bits too high.
    const uint64_t consumed = ZQPS_bitsConsumed(&reader);
    EXPECT_EQ(ZQPS_readBits(&reader, 8), kSentinel);
    return consumed;
}

// One row of the budget table: what to write, and how many bits both writer and parser must arrive
// at.
struct BudgetCase {
    const char *name;
    HrdFields fields;
    uint32_t maxSubLayersMinus1;
    uint64_t bits; // counted by hand from E.2.2/E.2.3
};

// With NAL off and VCL left at its default of off, the common part shrinks to its two flags and no
// CPB entries follow the sub-layers.
HrdFields noLists() {
    HrdFields f;
    f.nal_hrd_parameters_present_flag = false;
    return f;
}

// Sub-layer with fixed_pic_rate_general_flag 1 (no within-CVS flag), its
// elemental duration ue(0) and cpb_cnt_minus1 ue(0): 3 bits.
SubLayerHrdFields fixedRate() {
    SubLayerHrdFields s;
    s.fixed_pic_rate_general_flag = true;
    return s;
}

TEST(HrdParameters, BitBudgets) {
    // A CPB entry with the writer's defaults: ue(1000) 19 bits, ue(2000) 21
    // bits, cbr 1 bit; with sub-picture parameters ue(300) 17 and ue(400) 17.
    const uint64_t entry = 19 + 21 + 1;
    // 75 bits against 41 for a plain entry. The two-list sub-picture case therefore totals 49 + 4
    // + 2 * 75 = 203.
    const uint64_t subPicEntry = entry + 17 + 17;
    // Common information with NAL or VCL present and no sub-picture part:
    // 2 flags, sub_pic flag, 4 + 4 scales, 3 x 5 lengths = 26 bits; with the
    // sub-picture part 8 + 5 + 1 + 5 and cpb_size_du_scale 4 more = 49.
    // Default sub-layer: both fixed-rate flags 0, low_delay 0, cpb_cnt ue(0).
    const uint64_t plainSubLayer = 4;

    // An empty sub_layers list makes the writer fall back to default sub-layers, which is how the
    // last row gets seven of them: 2 + 7 * 4 = 30 bits. In the cpb_cnt 2 row, the three flags are
    // followed by ue(2), which takes 3 bits, and three entries: 26 + 6 + 123 = 155.
    BudgetCase cases[] = {
        {"no lists", noLists(), 0, 2 + plainSubLayer},
        {"nal", HrdFields{}, 0, 26 + plainSubLayer + entry},
        {"nal vcl", {}, 0, 26 + plainSubLayer + 2 * entry},
        {"nal vcl sub-pic", {}, 0, 49 + plainSubLayer + 2 * subPicEntry},
        {"fixed rate", noLists(), 0, 2 + 3},
        {"low delay", noLists(), 0, 2 + 3},
        {"low delay nal", {}, 0, 26 + 3 + entry},
        {"cpb_cnt 2", {}, 0, 26 + 1 + 1 + 1 + 3 + 3 * entry},
        {"seven sub-layers", noLists(), 6, 2 + 7 * plainSubLayer},
    };
    // The adjustments below address rows by position, so inserting or reordering rows in the table
    // means renumbering them.
    cases[2].fields.vcl_hrd_parameters_present_flag = true;
    cases[3].fields.vcl_hrd_parameters_present_flag = true;
    cases[3].fields.sub_pic_hrd_params_present_flag = true;
    cases[4].fields.sub_layers = {fixedRate()};
    cases[5].fields.sub_layers.resize(1);
    // Low delay suppresses cpb_cnt_minus1, so the sub-layer is just three flags, one bit less than
    // the default one.
    cases[5].fields.sub_layers[0].low_delay_hrd_flag = true;
    cases[6].fields.sub_layers.resize(1);
    cases[6].fields.sub_layers[0].low_delay_hrd_flag = true;
    cases[7].fields.sub_layers.resize(1);
    cases[7].fields.sub_layers[0].cpb_cnt_minus1 = 2;

    for (const BudgetCase &c : cases) {
        BitWriter w;
        writeHrdParameters(w, c.fields, true, c.maxSubLayersMinus1);
        // Stops the test on a mismatch, since the parser check below means little if the input
        // itself has the wrong length.
        ASSERT_EQ(w.bitCount(), c.bits) << c.name; // the writer agrees with the count
        HevcHrdParameters hrd;
        std::memset(&hrd, 0, sizeof hrd);
        EXPECT_EQ(parseWithSentinel(w, &hrd, 1, static_cast<int32_t>(c.maxSubLayersMinus1)), c.bits)
            << c.name;
    }
}

// Uses a different value for nearly every number, so that swapped or shifted fields show up. The
// three sub-layers take the three branches: general fixed rate, fixed rate within the CVS only,
// and low delay.
TEST(HrdParameters, ValuesAndInferredFlags) {
    HrdFields f;
    f.vcl_hrd_parameters_present_flag = true;
    f.sub_pic_hrd_params_present_flag = true;
    f.tick_divisor_minus2 = 200;
    f.du_cpb_removal_delay_increment_length_minus1 = 17;
    f.sub_pic_cpb_params_in_pic_timing_sei_flag = true;
    f.dpb_output_delay_du_length_minus1 = 30;
    f.bit_rate_scale = 3;
    f.cpb_size_scale = 12;
    f.cpb_size_du_scale = 5;
    f.initial_cpb_removal_delay_length_minus1 = 1;
    f.au_cpb_removal_delay_length_minus1 = 2;
    f.dpb_output_delay_length_minus1 = 31;
    f.sub_layers.resize(3);
    // Replaces the whole element, so it has to come before the other settings of sub-layer 0.
    f.sub_layers[0] = fixedRate();
    f.sub_layers[0].elemental_duration_in_tc_minus1 = 9;
    f.sub_layers[0].cpb_cnt_minus1 = 1;
    // Two entries to match cpb_cnt_minus1 = 1, in the order bit rate, CPB size, sub-picture CPB
    // size, sub-picture bit rate, cbr flag.
    f.sub_layers[0].nal = {{10, 11, 12, 13, true}, {20, 21, 22, 23, false}};
    f.sub_layers[0].vcl = {{30, 31, 32, 33, false}, {40, 41, 42, 43, true}};
    f.sub_layers[1].fixed_pic_rate_within_cvs_flag = true;
    f.sub_layers[1].elemental_duration_in_tc_minus1 = 4;
    f.sub_layers[2].low_delay_hrd_flag = true;
    f.sub_layers[2].cpb_cnt_minus1 = 7; // not written: low delay

    BitWriter w;
    writeHrdParameters(w, f, true, 2);
    HevcHrdParameters hrd;
    std::memset(&hrd, 0, sizeof hrd);
    // The last argument is a count minus one: 2 means three sub-layers.
    EXPECT_EQ(parseWithSentinel(w, &hrd, 1, 2), w.bitCount());
    EXPECT_EQ(hrd.nal_hrd_parameters_present_flag, 1);
    EXPECT_EQ(hrd.vcl_hrd_parameters_present_flag, 1);
    EXPECT_EQ(hrd.sub_pic_hrd_params_present_flag, 1);
    EXPECT_EQ(hrd.tick_divisor_minus2, 200u);
    EXPECT_EQ(hrd.du_cpb_removal_delay_increment_length_minus1, 17u);
    EXPECT_EQ(hrd.sub_pic_cpb_params_in_pic_timing_sei_flag, 1);
    EXPECT_EQ(hrd.dpb_output_delay_du_length_minus1, 30u);
    EXPECT_EQ(hrd.bit_rate_scale, 3u);
    EXPECT_EQ(hrd.cpb_size_scale, 12u);
    EXPECT_EQ(hrd.cpb_size_du_scale, 5u);
    EXPECT_EQ(hrd.initial_cpb_removal_delay_length_minus1, 1u);
    EXPECT_EQ(hrd.au_cpb_removal_delay_length_minus1, 2u);
    EXPECT_EQ(hrd.dpb_output_delay_length_minus1, 31u);

    const HevcSubLayerHrd &s0 = hrd.sub_layer[0];
    EXPECT_EQ(s0.fixed_pic_rate_general_flag, 1);
    EXPECT_EQ(s0.fixed_pic_rate_within_cvs_flag, 1); // inferred
    EXPECT_EQ(s0.elemental_duration_in_tc_minus1, 9u);
    EXPECT_EQ(s0.low_delay_hrd_flag, 0);
    EXPECT_EQ(s0.cpb_cnt_minus1, 1u);
    // NAL list before VCL list, each entry in syntax order.
    EXPECT_EQ(s0.bit_rate_value_minus1[0][0], 10u);
    EXPECT_EQ(s0.cpb_size_value_minus1[0][0], 11u);
    EXPECT_EQ(s0.cpb_size_du_value_minus1[0][0], 12u);
    EXPECT_EQ(s0.bit_rate_du_value_minus1[0][0], 13u);
    EXPECT_EQ(s0.cbr_flag[0][0], 1);
    EXPECT_EQ(s0.bit_rate_value_minus1[0][1], 20u);
    EXPECT_EQ(s0.cbr_flag[0][1], 0);
    EXPECT_EQ(s0.bit_rate_value_minus1[1][0], 30u);
    EXPECT_EQ(s0.bit_rate_du_value_minus1[1][1], 43u);
    EXPECT_EQ(s0.cbr_flag[1][1], 1);

    EXPECT_EQ(hrd.sub_layer[1].fixed_pic_rate_general_flag, 0);
    EXPECT_EQ(hrd.sub_layer[1].fixed_pic_rate_within_cvs_flag, 1);
    EXPECT_EQ(hrd.sub_layer[1].elemental_duration_in_tc_minus1, 4u);

    const HevcSubLayerHrd &s2 = hrd.sub_layer[2];
    EXPECT_EQ(s2.low_delay_hrd_flag, 1);
    EXPECT_EQ(s2.cpb_cnt_minus1, 0u); // one entry in each list
    // No entries were given for this sub-layer, so the writer's default of 1000 comes back.
    EXPECT_EQ(s2.bit_rate_value_minus1[0][0], 1000u);
    // Still zero from the memset, which shows that the parser read one entry here and not eight.
    EXPECT_EQ(s2.bit_rate_value_minus1[0][1], 0u);
    // One past the last sub-layer sent, so it must be untouched.
    EXPECT_EQ(hrd.sub_layer[3].fixed_pic_rate_general_flag, 0);
}

// With the common part left out of the bits, the parser has to take the presence flags from the
// record it is given.
TEST(HrdParameters, WithoutCommonInformationTheRecordSteers) {
    HrdFields f;
    f.vcl_hrd_parameters_present_flag = true;
    f.sub_pic_hrd_params_present_flag = true;
    BitWriter w;
    writeHrdParameters(w, f, false, 1);
    HevcHrdParameters hrd;
    std::memset(&hrd, 0, sizeof hrd);
    // These three flags must match what the writer was told. They decide how many lists follow and
    // how long an entry is, so a difference would put the parser out of step with the bits.
    hrd.nal_hrd_parameters_present_flag = 1;
    hrd.vcl_hrd_parameters_present_flag = 1;
    hrd.sub_pic_hrd_params_present_flag = 1;
    hrd.bit_rate_scale = 6;
    EXPECT_EQ(parseWithSentinel(w, &hrd, 0, 1), w.bitCount());
    EXPECT_EQ(hrd.bit_rate_scale, 6u); // common information untouched
    // The VCL entry of the second sub-layer is the last one in the stream, so a correct value here
    // depends on everything before it having been read at the right length.
    EXPECT_EQ(hrd.sub_layer[1].cpb_size_du_value_minus1[1][0], 300u);
}

// cpb_cnt_minus1 0 to 31 and elemental_duration_in_tc_minus1 0 to 2047
// (E.3.2): the first value past a bound ends the structure there.
TEST(HrdParameters, ValuesPastTheirBoundsAreRefused) {
    struct Case {
        const char *name;
        uint64_t cpbCntMinus1;
        bool fixedRate;
        uint64_t elementalDurationMinus1;
        int32_t rc;
    };
    // Pairs the largest accepted value with the first refused one for both limits. The fields
    // store the count minus one, so 31 stands for 32 specifications and 2047 for 2048 ticks.
    const Case cases[] = {
        {"32 CPB specifications", 31, false, 0, ZQPS_OK},
        {"33 CPB specifications", 32, false, 0, ZQPS_ERR_HRD_VALUE},
        {"elemental duration 2048 ticks", 0, true, 2047, ZQPS_OK},
        {"elemental duration 2049 ticks", 0, true, 2048, ZQPS_ERR_HRD_VALUE},
    };
    for (const Case &c : cases) {
        HrdFields f;
        f.sub_layers.resize(2);
        f.sub_layers[0].cpb_cnt_minus1 = c.cpbCntMinus1;
        f.sub_layers[0].fixed_pic_rate_general_flag = c.fixedRate;
        f.sub_layers[0].elemental_duration_in_tc_minus1 = c.elementalDurationMinus1;
        // Inclusive bound, giving cpb_cnt_minus1 + 1 entries. Sizes run from 100 upwards, so with
        // 32 entries the last one is 131.
        for (uint64_t j = 0; j <= c.cpbCntMinus1; ++j) {
            f.sub_layers[0].nal.push_back({j, j + 100, 0, 0, j % 2 == 1});
        }
        BitWriter w;
        writeHrdParameters(w, f, true, 1);
        HevcHrdParameters hrd;
        std::memset(&hrd, 0, sizeof hrd);
        const Bytes data = w.data();
        HevcBitReader reader = rbspReader(data);
        EXPECT_EQ(ZQPS_parseHrdParameters(&reader, &hrd, 1, 1), c.rc) << c.name;
        // After a refusal only the result code is checked, not the reader position or the record.
        if (c.rc == ZQPS_OK) {
            EXPECT_EQ(ZQPS_bitsConsumed(&reader), w.bitCount()) << c.name;
            EXPECT_EQ(hrd.sub_layer[0].cpb_size_value_minus1[0][c.cpbCntMinus1],
                      c.cpbCntMinus1 + 100)
                << c.name;
        }
    }
}

// A count of -1 means no sub-layers at all, so parsing must end right after the common part.
TEST(HrdParameters, NegativeSubLayerCountReadsOnlyCommonPart) {
    BitWriter w;
    writeHrdParameters(w, noLists(), true, 0);
    HevcHrdParameters hrd;
    std::memset(&hrd, 0, sizeof hrd);
    BitWriter common;
    // With both list flags off nothing else belongs to the common part, hence 2 bits. Reading even
    // one sub-layer would eat into the sentinel and raise the count.
    common.flag(false).flag(false);
    EXPECT_EQ(parseWithSentinel(common, &hrd, 1, -1), 2u);
}

} // namespace
