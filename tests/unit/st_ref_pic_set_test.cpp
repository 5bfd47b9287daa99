// SPDX-License-Identifier: MIT
// st_ref_pic_set( ): explicit and predicted sets, order, limits, messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/parser_context.h"
#include "context_driver.h"
#include "param_set_writer.h"

using namespace zqtest;

namespace {

struct Entry {
    int32_t delta;
    uint8_t used;
    bool operator==(const Entry &o) const { return delta == o.delta && used == o.used; }
};

std::ostream &operator<<(std::ostream &os, const Entry &e) {
    return os << "(" << e.delta << "," << int{e.used} << ")";
}

std::vector<Entry> entries(const HevcStRps &rps) {
    std::vector<Entry> out;
    for (uint32_t i = 0; i < rps.NumDeltaPocs; ++i) {
        out.push_back({rps.DeltaPoc[i], rps.UsedByCurrPic[i]});
    }
    return out;
}

// Puts an explicit set into an SPS list as if the SPS parser had read it.
void setReference(HevcSps *sps, uint32_t index, const std::vector<Entry> &negative,
                  const std::vector<Entry> &positive) {
    HevcStRps &r = sps->st_ref_pic_set[index];
    r.NumNegativePics = static_cast<uint8_t>(negative.size());
    r.NumPositivePics = static_cast<uint8_t>(positive.size());
    r.NumDeltaPocs = static_cast<uint8_t>(negative.size() + positive.size());
    r.NumEntries = r.NumDeltaPocs;
    uint32_t k = 0;
    for (const std::vector<Entry> *part : {&negative, &positive}) {
        for (const Entry &e : *part) {
            r.DeltaPoc[k] = e.delta;
            r.UsedByCurrPic[k] = e.used;
            ++k;
        }
    }
}

class StRpsTest : public testing::Test {
protected:
    void SetUp() override {
        std::memset(&sps, 0, sizeof sps);
        sps.sps_max_sub_layers = 2;
        sps.sps_max_dec_pic_buffering[0] = 2;
        sps.sps_max_dec_pic_buffering[1] = 6; // the highest sub-layer counts
        sps.num_short_term_ref_pic_sets = 3;
        std::memset(&rps, 0, sizeof rps);
    }

    // Parses set stRpsIdx written from f; stdout is kept in output.
    int32_t parse(const StRpsFields &f, uint32_t stRpsIdx) {
        BitWriter w;
        writeStRefPicSet(w, f, stRpsIdx, sps.num_short_term_ref_pic_sets);
        written = w.bitCount();
        data = w.data();
        HevcBitReader reader = rbspReader(data);
        testing::internal::CaptureStdout();
        const int32_t rc =
            ZQPS_parseStRefPicSet(&reader, &sps, &rps, static_cast<int32_t>(stRpsIdx));
        output = testing::internal::GetCapturedStdout();
        consumed = ZQPS_bitsConsumed(&reader);
        return rc;
    }

    HevcSps sps{};
    HevcStRps rps{};
    Bytes data;
    uint64_t written = 0;
    uint64_t consumed = 0;
    std::string output;
};

TEST_F(StRpsTest, ExplicitSetKeepsCodedOrder) {
    // stRpsIdx 0 reads no inter_ref_pic_set_prediction_flag.
    StRpsFields f;
    f.inter_ref_pic_set_prediction_flag = true; // not written for set 0
    f.negative = {{0, true}, {1, false}};
    f.positive = {{0, false}, {1, true}};
    ASSERT_EQ(parse(f, 0), HEVCPARSER_OK);
    EXPECT_EQ(consumed, written);
    EXPECT_EQ(rps.inter_ref_pic_set_prediction_flag, 0);
    EXPECT_EQ(rps.NumNegativePics, 2);
    EXPECT_EQ(rps.NumPositivePics, 2);
    EXPECT_EQ(rps.NumEntries, 4);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 1}, {-3, 0}, {1, 0}, {3, 1}}));
    EXPECT_EQ(output, "");
}

TEST_F(StRpsTest, PredictedSetIsSortedWithNegativesReversed) {
    // R = {-1, -3, +2}, deltaRps -1: before sorting (-2,1) (-4,0) (+1,1) (-1,1).
    setReference(&sps, 0, {{-1, 1}, {-3, 1}}, {{2, 1}});
    const StRpsFields f =
        predictedRps(-1, {{true, true}, {false, true}, {true, true}, {true, true}});
    ASSERT_EQ(parse(f, 1), HEVCPARSER_OK);
    EXPECT_EQ(consumed, written); // no delta_idx_minus1 inside the SPS
    EXPECT_EQ(rps.inter_ref_pic_set_prediction_flag, 1);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 1}, {-2, 1}, {-4, 0}, {1, 1}}));
    EXPECT_EQ(rps.NumNegativePics, 3);
    EXPECT_EQ(rps.NumPositivePics, 1);
    EXPECT_EQ(rps.NumEntries, 4);
}

TEST_F(StRpsTest, PredictionDropsEntriesAndKeepsZero) {
    // R = {-2, +1}, deltaRps +2: -2+2 = 0 stays as the first positive entry,
    // +1+2 = 3 is dropped, the reference picture itself gives +2.
    setReference(&sps, 1, {{-2, 1}}, {{1, 0}});
    const StRpsFields f = predictedRps(2, {{false, true}, {false, false}, {true, true}});
    ASSERT_EQ(parse(f, 2), HEVCPARSER_OK);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{0, 0}, {2, 1}}));
    EXPECT_EQ(rps.NumNegativePics, 0);
    EXPECT_EQ(rps.NumPositivePics, 2);
}

TEST_F(StRpsTest, EqualDeltasKeepTheirOrder) {
    // A reference with a zero entry gives two equal deltas; the insertion
    // sort is stable and the reversal then swaps them.
    setReference(&sps, 0, {}, {{0, 1}});
    const StRpsFields f = predictedRps(-1, {{true, true}, {false, true}});
    ASSERT_EQ(parse(f, 1), HEVCPARSER_OK);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 0}, {-1, 1}}));
}

TEST_F(StRpsTest, PredictionIgnoresAppendedLongTermEntries) {
    // A slice appended two long-term entries to set 0 (NumEntries 4).
    setReference(&sps, 0, {{-1, 1}}, {{1, 1}});
    HevcStRps &r = sps.st_ref_pic_set[0];
    r.DeltaPoc[2] = -40;
    r.DeltaPoc[3] = -50;
    r.NumLongTermPics = 2;
    r.NumEntries = 4;
    const StRpsFields f = predictedRps(-1, {{true, true}, {true, true}, {true, true}});
    ASSERT_EQ(parse(f, 1), HEVCPARSER_OK);
    EXPECT_EQ(consumed, written); // three candidates, not five
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 1}, {-2, 1}, {0, 1}}));
}

TEST_F(StRpsTest, SliceSetNamesItsReference) {
    // stRpsIdx == num_short_term_ref_pic_sets reads delta_idx_minus1.
    setReference(&sps, 0, {{-4, 1}}, {});
    setReference(&sps, 2, {{-1, 1}}, {});
    StRpsFields f = predictedRps(-1, {{true, true}, {true, true}}, 2);
    ASSERT_EQ(parse(f, 3), HEVCPARSER_OK);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 1}, {-5, 1}})); // from set 0
    f.delta_idx_minus1 = 0;
    ASSERT_EQ(parse(f, 3), HEVCPARSER_OK);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-1, 1}, {-2, 1}})); // from set 2

    f.delta_idx_minus1 = 3;
    EXPECT_EQ(parse(f, 3), HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "The value of delta_idx_minus1 is out of range:3,3\n");
    f.delta_idx_minus1 = 0xFFFFFFFEu; // negative as a signed value
    EXPECT_EQ(parse(f, 3), HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "The value of delta_idx_minus1 is out of range:-2,3\n");
}

TEST_F(StRpsTest, DeltaLimits) {
    struct Case {
        const char *name;
        StRpsFields fields;
        uint32_t stRpsIdx;
        int32_t code;
        const char *message;
    };
    setReference(&sps, 0, {{-1, 1}}, {});
    StRpsFields s0Max;
    s0Max.negative = {{32767, true}};
    StRpsFields s0Over;
    s0Over.negative = {{0, true}, {32768, true}};
    StRpsFields s1Max;
    s1Max.positive = {{32767, true}};
    StRpsFields s1Over;
    s1Over.positive = {{32768, true}};
    const Case cases[] = {
        {"s0 32767", s0Max, 0, HEVCPARSER_OK, ""},
        {"s0 32768", s0Over, 0, HEVCPARSER_ERR_ST_RPS,
         "[HevcParser]\xA3\xBA"
         "worning\xA3\xBA"
         "The delta_poc_s0_minus1 is out of range\xA3\xBA"
         "32768\n"},
        {"s1 32767", s1Max, 0, HEVCPARSER_OK, ""},
        {"s1 32768", s1Over, 0, HEVCPARSER_ERR_ST_RPS,
         "[HevcParser]\xA3\xBA"
         "worning\xA3\xBA"
         "The delta_poc_s1_minus1 is out of range\xA3\xBA"
         "32768\n"},
        {"rps 32767", predictedRps(-32768, {{true, true}, {true, true}}), 1, HEVCPARSER_OK, ""},
        {"rps 32768", predictedRps(32769, {{true, true}, {true, true}}), 1, HEVCPARSER_ERR_ST_RPS,
         "[HevcParser]\xA3\xBA"
         "worning\xA3\xBA"
         "The abs_delta_rps_minus1 is out of range\xA3\xBA"
         "32768\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.fields, c.stRpsIdx), c.code) << c.name;
        EXPECT_EQ(output, c.message) << c.name;
    }
    ASSERT_EQ(parse(s0Max, 0), HEVCPARSER_OK);
    EXPECT_EQ(rps.DeltaPoc[0], -32768);
    ASSERT_EQ(parse(predictedRps(-32768, {{true, true}, {true, true}}), 1), HEVCPARSER_OK);
    EXPECT_EQ(entries(rps), (std::vector<Entry>{{-32768, 1}, {-32769, 1}}));
}

TEST_F(StRpsTest, SizeLimitOfExplicitSets) {
    // MaxDecPicBuffering 6 allows five entries.
    ASSERT_EQ(parse(explicitRps({-1, -2, -3, 1, 2}), 0), HEVCPARSER_OK);
    std::memset(&rps, 0, sizeof rps);
    StRpsFields f = explicitRps({-1, -2, -3, 1, 2, 3});
    EXPECT_EQ(parse(f, 0), HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "worning:The pics num of current rps set is out of range, "
                      "negative+positive:6, MaxDecPicBuffer in the Max_temporal_layers:6\n");
    EXPECT_EQ(consumed, 2u * 5u); // two ue(v) counts, no delta
    EXPECT_EQ(rps.NumEntries, 0);

    // sps_max_dec_pic_buffering is not range-checked; the record's 16
    // entries bound the set all the same.
    sps.sps_max_dec_pic_buffering[1] = 40;
    std::vector<int> sixteen;
    for (int i = 1; i <= 16; ++i) {
        sixteen.push_back(-i);
    }
    ASSERT_EQ(parse(explicitRps(sixteen), 0), HEVCPARSER_OK);
    EXPECT_EQ(rps.DeltaPoc[15], -16);
    sixteen.push_back(-17);
    EXPECT_EQ(parse(explicitRps(sixteen), 0), HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "worning:The pics num of current rps set is out of range, "
                      "negative+positive:17, MaxDecPicBuffer in the Max_temporal_layers:40\n");
}

TEST_F(StRpsTest, SizeLimitOfPredictedSets) {
    setReference(&sps, 0, {{-1, 1}, {-2, 1}, {-3, 1}, {-4, 1}}, {{1, 1}});
    std::vector<StRpsPredEntry> all(6, {true, true});
    EXPECT_EQ(parse(predictedRps(-1, all), 1), HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "worning:The pics of current rps set is out of range, "
                      "negative+positive:6, MaxDecPicBuffer in the Max_temporal_layers:6\n");
    EXPECT_EQ(rps.NumDeltaPocs, 6); // counts are stored before the test
    std::vector<StRpsPredEntry> five = all;
    five[5] = {false, false};
    EXPECT_EQ(parse(predictedRps(-1, five), 1), HEVCPARSER_OK);

    // A 16-entry reference with all 17 candidates kept: refused before
    // entry 16, which would lie outside the record, is written.
    sps.sps_max_dec_pic_buffering[1] = 40;
    std::vector<Entry> negative;
    for (int i = 1; i <= 16; ++i) {
        negative.push_back({-i, 1});
    }
    setReference(&sps, 0, negative, {});
    std::memset(&rps, 0, sizeof rps);
    rps.PocLt[0] = 12345; // the field behind DeltaPoc[15]
    EXPECT_EQ(parse(predictedRps(-1, std::vector<StRpsPredEntry>(17, {true, true})), 1),
              HEVCPARSER_ERR_ST_RPS);
    EXPECT_EQ(output, "[HevcParser]\xA3\xBA"
                      "worning:The pics of current rps set is out of range, "
                      "negative+positive:17, MaxDecPicBuffer in the Max_temporal_layers:40\n");
    EXPECT_EQ(rps.PocLt[0], 12345);
    std::vector<StRpsPredEntry> sixteen(17, {true, true});
    sixteen[16] = {false, false};
    ASSERT_EQ(parse(predictedRps(-1, sixteen), 1), HEVCPARSER_OK);
    EXPECT_EQ(rps.DeltaPoc[0], -2);
    EXPECT_EQ(rps.DeltaPoc[15], -17);
}

TEST_F(StRpsTest, FailedSpsSubLayerCountsStayInBounds) {
    // A failed SPS can hold 0 or 8 sub-layers.
    for (uint8_t subLayers : {uint8_t{0}, uint8_t{8}}) {
        sps.sps_max_sub_layers = subLayers;
        sps.sps_max_dec_pic_buffering[0] = 3;
        sps.sps_max_dec_pic_buffering[6] = 3;
        EXPECT_EQ(parse(explicitRps({-1, -2}), 0), HEVCPARSER_OK);
        EXPECT_EQ(parse(explicitRps({-1, -2, -3}), 0), HEVCPARSER_ERR_ST_RPS);
    }
    // A failed SPS that announced more sets than its list holds.
    sps.sps_max_sub_layers = 1;
    sps.num_short_term_ref_pic_sets = 200;
    EXPECT_EQ(parse(predictedRps(-1, {{true, true}}, 0), 200), HEVCPARSER_ERR_ST_RPS);
}

TEST_F(StRpsTest, SpsSetsArePredictedInOrder) {
    // Through the SPS parser: set 1 predicted from set 0, set 2 from set 1.
    ContextDriver parser;
    SpsFields f;
    f.ordering = {{5, 0, 0}};
    f.st_ref_pic_sets = {
        explicitRps({-1, -3}), predictedRps(-1, {{true, true}, {true, true}, {true, true}}),
        predictedRps(2, {{false, false}, {true, true}, {false, true}, {true, true}})};
    ASSERT_EQ(parser.feedUnits({vpsNal(), spsNal(f)}), HEVCPARSER_OK);
    const HevcSps &s = parser.context->spsTable[0];
    ASSERT_EQ(s.num_short_term_ref_pic_sets, 3u);
    EXPECT_EQ(entries(s.st_ref_pic_set[1]), (std::vector<Entry>{{-1, 1}, {-2, 1}, {-4, 1}}));
    // Set 1 = {-1, -2, -4}; +2: drop +1, keep 0 (used), -2 (not used), and +2.
    EXPECT_EQ(entries(s.st_ref_pic_set[2]), (std::vector<Entry>{{-2, 0}, {0, 1}, {2, 1}}));
}

} // namespace
