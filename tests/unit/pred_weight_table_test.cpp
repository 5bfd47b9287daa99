// SPDX-License-Identifier: MIT
// pred_weight_table( ): the reading order, the weights of the active
// entries, the chroma offset clip and the denominator ranges.
#include <gtest/gtest.h>

#include <string>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

class PredWeightTableTest : public ParserTest {
protected:
    void load() { ASSERT_EQ(h.load(driver), HEVCPARSER_OK); }
    int32_t parse(const SliceFields &f) { return h.parse(ctx, kTrailR, f); }
    const HevcPredWeightEntry &entry(int list, int refIdx, int c) {
        return ctx->sliceHeader.predWeightTable.entry[list][refIdx][c];
    }
    // The component's weight and offset, and the table's denominator for it.
    void expectEntry(int list, int refIdx, int c, int32_t weight, int32_t offset,
                     int32_t log2Denom) {
        SCOPED_TRACE("list " + std::to_string(list) + " ref " + std::to_string(refIdx) +
                     " component " + std::to_string(c));
        const HevcPredWeightEntry &e = entry(list, refIdx, c);
        EXPECT_EQ(e.weight, weight);
        EXPECT_EQ(e.offset, offset);
        const HevcPredWeightTable &t = ctx->sliceHeader.predWeightTable;
        EXPECT_EQ(c == 0 ? t.luma_log2_weight_denom : t.ChromaLog2WeightDenom, log2Denom);
    }
    // The flag of an index for a component.
    int flag(int list, int refIdx, int c) {
        const HevcPredWeightTable &t = ctx->sliceHeader.predWeightTable;
        const uint32_t flags = c == 0 ? t.luma_weight_flags[list] : t.chroma_weight_flags[list];
        return static_cast<int>((flags >> refIdx) & 1u);
    }
    // Only the weights and offsets of the flagged components of active
    // entries are written: the others keep what was there.
    void markTable() {
        for (auto &list : ctx->sliceHeader.predWeightTable.entry) {
            for (auto &refIdx : list) {
                for (HevcPredWeightEntry &e : refIdx) {
                    e = HevcPredWeightEntry{kMarkWeight, kMarkOffset};
                }
            }
        }
    }
    void expectUntouched(int list, int refIdx, int from = 0, int to = 2) {
        for (int c = from; c <= to; ++c) {
            SCOPED_TRACE("list " + std::to_string(list) + " ref " + std::to_string(refIdx) +
                         " component " + std::to_string(c));
            const HevcPredWeightEntry &e = entry(list, refIdx, c);
            EXPECT_EQ(e.weight, kMarkWeight);
            EXPECT_EQ(e.offset, kMarkOffset);
        }
    }

    static constexpr int32_t kMarkWeight = 777;
    static constexpr int32_t kMarkOffset = 555;
    SliceHarness h;
};

WeightFields weights(bool luma, int64_t dLuma, int64_t lumaOffset, bool chroma,
                     int64_t dChromaCb = 0, int64_t offCb = 0, int64_t dChromaCr = 0,
                     int64_t offCr = 0) {
    WeightFields w;
    w.luma_weight_flag = luma;
    w.delta_luma_weight = dLuma;
    w.luma_offset = lumaOffset;
    w.chroma_weight_flag = chroma;
    w.delta_chroma_weight[0] = dChromaCb;
    w.delta_chroma_offset[0] = offCb;
    w.delta_chroma_weight[1] = dChromaCr;
    w.delta_chroma_offset[1] = offCr;
    return w;
}

SliceFields weightedP(uint64_t l0Minus1) {
    SliceFields f;
    f.slice_type = kSliceP;
    f.num_ref_idx_active_override_flag = true;
    f.num_ref_idx_l0_active_minus1 = l0Minus1;
    f.five_minus_max_num_merge_cand = 2; // behind the table: the bits line up
    return f;
}

TEST_F(PredWeightTableTest, PSliceWorkedNumbers) {
    h.sps.bit_depth_luma_minus8 = 2;   // BitDepthY 10
    h.sps.bit_depth_chroma_minus8 = 1; // BitDepthC 9
    h.pps.weighted_pred_flag = true;
    load();
    SliceFields f = weightedP(1);
    f.pred_weight_table.luma_log2_weight_denom = 6;
    f.pred_weight_table.l0 = {weights(true, 3, -2, true, -10, 5, -10, -300),
                              weights(false, 0, 0, true, -10, 400, 0, 0)};
    markTable();
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(ctx->sliceHeader.MaxNumMergeCand, 3);

    expectEntry(0, 0, 0, 67, -2, 6);
    EXPECT_EQ(flag(0, 0, 0), 1);
    expectEntry(0, 0, 1, 54, 25, 6);   // 128 + 5 - ((128 * 54) >> 6)
    expectEntry(0, 0, 2, 54, -128, 6); // clipped from -280
    EXPECT_EQ(flag(0, 0, 2), 1);
    EXPECT_EQ(flag(0, 1, 0), 0); // the default weight, not written
    expectUntouched(0, 1, 0, 0);
    expectEntry(0, 1, 1, 54, 127, 6); // clipped from 420
    expectEntry(0, 1, 2, 64, 0, 6);   // delta weight 0, offset 128 - 128
    // Indices beyond the active count and all of list 1 are left alone.
    EXPECT_EQ(ctx->sliceHeader.predWeightTable.luma_weight_flags[0], 0x1);
    EXPECT_EQ(ctx->sliceHeader.predWeightTable.chroma_weight_flags[0], 0x3);
    expectUntouched(0, 2);
    expectUntouched(0, 15);
    expectUntouched(1, 0);
    expectUntouched(1, 15);
}

// With high_precision_offsets_enabled_flag the offsets come in units of the
// sample's own bit depth: the chroma offset clips to WpOffsetHalfRangeC =
// 2^(BitDepthC - 1) instead of 128.
TEST_F(PredWeightTableTest, HighPrecisionOffsetsWidenTheRanges) {
    h.sps.bit_depth_luma_minus8 = 2;   // BitDepthY 10
    h.sps.bit_depth_chroma_minus8 = 2; // BitDepthC 10: half range 512
    h.sps.sps_extension_present_flag = true;
    h.sps.sps_range_extension_flag = true;
    h.sps.range_extension.high_precision_offsets_enabled_flag = true;
    h.pps.weighted_pred_flag = true;
    load();
    SliceFields f = weightedP(1);
    f.pred_weight_table.luma_log2_weight_denom = 6;
    f.pred_weight_table.l0 = {weights(true, 3, -300, true, -10, 5, -10, -2000),
                              weights(false, 0, 0, true, -10, 2000, 0, 0)};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    expectEntry(0, 0, 0, 67, -300, 6);
    expectEntry(0, 0, 1, 54, 85, 6);   // 512 + 5 - ((512 * 54) >> 6)
    expectEntry(0, 0, 2, 54, -512, 6); // clipped from -1920
    expectEntry(0, 1, 1, 54, 511, 6);  // clipped from 2080
    expectEntry(0, 1, 2, 64, 0, 6);
}

// 16-bit samples (the range extensions' profiles): the slices of such an SPS
// parse.
TEST_F(PredWeightTableTest, SixteenBitSamples) {
    h.sps.bit_depth_luma_minus8 = 8;
    h.sps.bit_depth_chroma_minus8 = 8;
    h.pps.weighted_pred_flag = true;
    load();
    SliceFields f = weightedP(0);
    f.pred_weight_table.l0 = {weights(true, 0, -3, true, 0, 10, 0, 0)};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    expectEntry(0, 0, 0, 1, -3, 0);
    expectEntry(0, 0, 1, 1, 10, 0); // 128 + 10 - 128
}

TEST_F(PredWeightTableTest, BSliceReadsListZeroThenListOne) {
    h.pps.weighted_bipred_flag = true;
    load();
    SliceFields f = weightedP(0);
    f.slice_type = kSliceB;
    f.num_ref_idx_l1_active_minus1 = 1;
    f.pred_weight_table.luma_log2_weight_denom = 2;
    f.pred_weight_table.delta_chroma_log2_weight_denom = 1; // ChromaLog2WeightDenom 3
    f.pred_weight_table.l0 = {weights(false, 0, 0, true, 1, 0, 2, 0)};
    f.pred_weight_table.l1 = {weights(true, 1, 3, false), weights(true, -5, 7, false)};
    markTable();
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(flag(0, 0, 0), 0);
    expectUntouched(0, 0, 0, 0);
    expectEntry(0, 0, 1, 9, 128 - 144, 3);
    expectEntry(0, 0, 2, 10, 128 - 160, 3);
    expectEntry(1, 0, 0, 5, 3, 2);
    expectEntry(1, 1, 0, -1, 7, 2);
    EXPECT_EQ(flag(1, 1, 1), 0);
    expectUntouched(1, 1, 1);
    expectUntouched(1, 2);
}

TEST_F(PredWeightTableTest, UnweightedSlicesLeaveTheTable) {
    h.pps.weighted_pred_flag = true; // P slices only
    load();
    ctx->sliceHeader.predWeightTable.entry[0][0][0].weight = 777;
    ctx->sliceHeader.predWeightTable.entry[1][3][2].offset = 555;
    SliceFields b = weightedP(0);
    b.slice_type = kSliceB;
    ASSERT_EQ(parse(b), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    ASSERT_EQ(parse(SliceFields{}), HEVCPARSER_OK);
    EXPECT_EQ(entry(0, 0, 0).weight, 777);
    EXPECT_EQ(entry(1, 3, 2).offset, 555);
}

struct DenomCase {
    uint64_t luma;
    int64_t deltaChroma;
    int32_t rc;
};

TEST_F(PredWeightTableTest, DenominatorsOutsideZeroToSevenAreRefused) {
    h.pps.weighted_pred_flag = true;
    load();
    const DenomCase cases[] = {
        {0, 0, HEVCPARSER_OK},
        {7, 0, HEVCPARSER_OK},
        {3, 4, HEVCPARSER_OK},
        {8, 0, HEVCPARSER_ERR_SLICE_VALUE},
        {0, -1, HEVCPARSER_ERR_SLICE_VALUE},
        {7, 1, HEVCPARSER_ERR_SLICE_VALUE},
        {1u << 31, 0, HEVCPARSER_ERR_SLICE_VALUE},
    };
    for (const DenomCase &c : cases) {
        SCOPED_TRACE("luma " + std::to_string(c.luma) + " delta " + std::to_string(c.deltaChroma));
        SliceFields f = weightedP(0);
        f.pred_weight_table.luma_log2_weight_denom = c.luma;
        f.pred_weight_table.delta_chroma_log2_weight_denom = c.deltaChroma;
        ASSERT_EQ(parse(f), c.rc);
        if (c.rc == HEVCPARSER_OK) {
            const HevcPredWeightTable &t = ctx->sliceHeader.predWeightTable;
            EXPECT_EQ(t.luma_log2_weight_denom, static_cast<int32_t>(c.luma));
            EXPECT_EQ(t.ChromaLog2WeightDenom,
                      static_cast<int32_t>(c.luma + static_cast<uint64_t>(c.deltaChroma)));
        }
    }
}

// Without chroma arrays (4:0:0, or colour planes coded apart) the table has
// luma weights only: no chroma denominator, no chroma flags, no chroma weights.
// delta_luma_weight_lX and delta_chroma_weight_lX range over -128 to 127,
// luma_offset_lX over -128 to 127 and delta_chroma_offset_lX over -512 to
// 511 at 8 bits without high-precision offsets (7.4.7.3); at most 24 flags
// per slice, a chroma flag counting twice.
TEST_F(PredWeightTableTest, WeightsAndOffsetsOutsideTheirRangesAreRefused) {
    h.pps.weighted_pred_flag = true;
    load();
    struct Case {
        const char *name;
        WeightFields w;
        int32_t rc;
    };
    const Case cases[] = {
        {"luma weights -128 and 127", weights(true, -128, 127, false), HEVCPARSER_OK},
        {"delta_luma_weight 128", weights(true, 128, 0, false), HEVCPARSER_ERR_SLICE_VALUE},
        {"delta_luma_weight -129", weights(true, -129, 0, false), HEVCPARSER_ERR_SLICE_VALUE},
        {"luma_offset 128", weights(true, 0, 128, false), HEVCPARSER_ERR_SLICE_VALUE},
        {"luma_offset -129", weights(true, 0, -129, false), HEVCPARSER_ERR_SLICE_VALUE},
        {"chroma -128..127, offsets -512..511", weights(false, 0, 0, true, -128, -512, 127, 511),
         HEVCPARSER_OK},
        {"delta_chroma_weight 128", weights(false, 0, 0, true, 0, 0, 128, 0),
         HEVCPARSER_ERR_SLICE_VALUE},
        {"delta_chroma_offset 512", weights(false, 0, 0, true, 0, 512, 0, 0),
         HEVCPARSER_ERR_SLICE_VALUE},
        {"delta_chroma_offset -513", weights(false, 0, 0, true, 0, 0, 0, -513),
         HEVCPARSER_ERR_SLICE_VALUE},
    };
    for (const Case &c : cases) {
        SliceFields f = weightedP(0);
        f.pred_weight_table.l0 = {c.w};
        EXPECT_EQ(parse(f), c.rc) << c.name;
    }
    // Eight entries with both flags make 24; a ninth luma flag makes 25.
    SliceFields f = weightedP(8);
    f.pred_weight_table.l0.assign(8, weights(true, 0, 0, true));
    f.pred_weight_table.l0.push_back(weights(false, 0, 0, false));
    EXPECT_EQ(parse(f), HEVCPARSER_OK);
    f.pred_weight_table.l0.back() = weights(true, 0, 0, false);
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SLICE_VALUE);
}

TEST_F(PredWeightTableTest, WithoutChromaArraysOnlyLumaWeightsAreRead) {
    struct Case {
        const char *name;
        uint64_t chromaFormatIdc;
        bool separatePlanes;
    };
    const Case cases[] = {{"4:0:0", 0, false}, {"separate colour planes", 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h = SliceHarness{};
        h.sps.chroma_format_idc = c.chromaFormatIdc;
        h.sps.separate_colour_plane_flag = c.separatePlanes;
        h.sps.bit_depth_luma_minus8 = 2; // BitDepthY 10
        h.pps.weighted_pred_flag = true;
        load();
        SliceFields f = weightedP(1);
        f.pred_weight_table.luma_log2_weight_denom = 6;
        f.pred_weight_table.delta_chroma_log2_weight_denom = 5; // not written
        f.pred_weight_table.l0 = {weights(true, 3, -2, true, 9, 9, 9, 9),
                                  weights(false, 0, 0, true)};
        markTable();
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(ctx->sliceHeader.MaxNumMergeCand, 3);
        expectEntry(0, 0, 0, 67, -2, 6);
        EXPECT_EQ(flag(0, 1, 0), 0);
        // The chroma denominator is the luma one; no chroma flag is read and
        // no chroma entry written.
        EXPECT_EQ(ctx->sliceHeader.predWeightTable.ChromaLog2WeightDenom, 6);
        EXPECT_EQ(ctx->sliceHeader.predWeightTable.chroma_weight_flags[0], 0);
        for (int refIdx = 0; refIdx < 2; ++refIdx) {
            expectUntouched(0, refIdx, 1);
        }
    }
}

} // namespace
