// SPDX-License-Identifier: MIT
// The header's tail: slice QP and chroma offsets, deblocking override and
// inheritance, the loop filter across slices, and entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

class SliceTailTest : public ParserTest {
protected:
    void load() { ASSERT_EQ(h.load(driver), HEVCPARSER_OK); }
    int32_t parse(const SliceFields &f) { return h.parse(ctx, kTrailR, f); }
    HevcSliceHeader &hdr() { return ctx->sliceHeader; }

    SliceHarness h;
};

// ---------------------------------------------------------------------------
// SliceQpY and the chroma offsets

struct QpCase {
    int64_t initQpMinus26;
    int64_t delta;
    uint64_t bitDepthLumaMinus8;
    int32_t rc;
    int qp;
};

TEST_F(SliceTailTest, SliceQpYRange) {
    const QpCase cases[] = {
        {0, 5, 0, HEVCPARSER_OK, 31},
        {0, 26, 0, HEVCPARSER_ERR_SLICE_VALUE, 52},
        {0, -26, 0, HEVCPARSER_OK, 0},
        {0, -27, 0, HEVCPARSER_ERR_SLICE_VALUE, -1},
        // From -QpBdOffsetY: -12 at 10 bits, -24 at 12 bits (7.4.7.1).
        {0, -38, 2, HEVCPARSER_OK, -12},
        {0, -39, 2, HEVCPARSER_ERR_SLICE_VALUE, -13},
        {-50, 2, 4, HEVCPARSER_OK, -22},
        {0, 261, 0, HEVCPARSER_ERR_SLICE_VALUE, 127}, // saturated
        {25, 0, 0, HEVCPARSER_OK, 51},
        {-26, 51, 0, HEVCPARSER_OK, 51},
    };
    for (const QpCase &c : cases) {
        SCOPED_TRACE("init " + std::to_string(c.initQpMinus26) + " delta " +
                     std::to_string(c.delta));
        h.pps.init_qp_minus26 = c.initQpMinus26;
        h.sps.bit_depth_luma_minus8 = c.bitDepthLumaMinus8;
        load();
        SliceFields f;
        f.slice_qp_delta = c.delta;
        ASSERT_EQ(parse(f), c.rc);
        EXPECT_EQ(hdr().slice_qp_delta, c.delta);
        EXPECT_EQ(hdr().SliceQpY, c.qp); // stored also when refused
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

struct ChromaQpCase {
    const char *name;
    bool present;
    int64_t ppsCb, ppsCr, cb, cr;
    int32_t rc;
    int32_t storedCb, storedCr; // 99: left as it was
};

TEST_F(SliceTailTest, ChromaQpOffsetsAloneAndWithThePps) {
    const ChromaQpCase cases[] = {
        {"not present: both 0, nothing read", false, 5, 5, 3, 3, HEVCPARSER_OK, 0, 0},
        {"in range", true, 2, -3, 4, 5, HEVCPARSER_OK, 4, 5},
        {"PPS -12 with 12", true, -12, 0, 12, 0, HEVCPARSER_OK, 12, 0},
        {"sum 13 refused", true, 10, 0, 3, 0, HEVCPARSER_ERR_SLICE_VALUE, 99, 99},
        {"13 refused whatever the PPS", true, -10, 0, 13, 0, HEVCPARSER_ERR_SLICE_VALUE, 99, 99},
        {"sum -13 refused", true, -12, 0, -1, 0, HEVCPARSER_ERR_SLICE_VALUE, 99, 99},
        {"Cr refused after Cb stored", true, 0, 5, 1, 8, HEVCPARSER_ERR_SLICE_VALUE, 1, 99},
        {"Cr -13 refused", true, 0, 0, 0, -13, HEVCPARSER_ERR_SLICE_VALUE, 0, 99},
    };
    for (const ChromaQpCase &c : cases) {
        SCOPED_TRACE(c.name);
        h.pps.pps_slice_chroma_qp_offsets_present_flag = c.present;
        h.pps.pps_cb_qp_offset = c.ppsCb;
        h.pps.pps_cr_qp_offset = c.ppsCr;
        load();
        hdr().slice_cb_qp_offset = 99;
        hdr().slice_cr_qp_offset = 99;
        SliceFields f;
        f.slice_cb_qp_offset = c.cb;
        f.slice_cr_qp_offset = c.cr;
        ASSERT_EQ(parse(f), c.rc);
        EXPECT_EQ(hdr().slice_cb_qp_offset, c.storedCb);
        EXPECT_EQ(hdr().slice_cr_qp_offset, c.storedCr);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

// ---------------------------------------------------------------------------
// Deblocking

struct DeblockingCase {
    const char *name;
    bool control, overrideEnabled, ppsDisabled;
    bool override, disabled;
    int64_t beta, tc;
    int32_t rc;
    int overrideFlag, disabledFlag, storedBeta, storedTc; // seeds: override 1, offsets 5
};

TEST_F(SliceTailTest, DeblockingOverrideAndInheritance) {
    const DeblockingCase cases[] = {
        // Both offsets range over -6 to 6 (7.4.7.1).
        {"override, offsets 6 and -6", true, true, false, true, false, 6, -6, HEVCPARSER_OK, 1, 0,
         6, -6},
        {"override, beta 7", true, true, false, true, false, 7, 0, HEVCPARSER_ERR_SLICE_VALUE, 1, 0,
         7, 0},
        {"override, tc -7", true, true, false, true, false, 0, -7, HEVCPARSER_ERR_SLICE_VALUE, 1, 0,
         0, -7},
        {"override disables: offsets kept", true, true, false, true, true, 1, 1, HEVCPARSER_OK, 1,
         1, 5, 5},
        {"override flag 0: the PPS's values", true, true, false, false, false, 0, 0, HEVCPARSER_OK,
         0, 0, -2, 3},
        {"no override allowed: the PPS's values", true, false, true, true, false, 0, 0,
         HEVCPARSER_OK, 0, 1, 0, 0},
        {"no deblocking control: zeros, override untouched", false, false, false, true, false, 6, 6,
         HEVCPARSER_OK, 1, 0, 0, 0},
    };
    for (const DeblockingCase &c : cases) {
        SCOPED_TRACE(c.name);
        h.pps.deblocking_filter_control_present_flag = c.control;
        h.pps.deblocking_filter_override_enabled_flag = c.overrideEnabled;
        h.pps.pps_deblocking_filter_disabled_flag = c.ppsDisabled;
        h.pps.pps_beta_offset_div2 = c.ppsDisabled ? 0 : -2;
        h.pps.pps_tc_offset_div2 = c.ppsDisabled ? 0 : 3;
        load();
        hdr().deblocking_filter_override_flag = 1;
        hdr().slice_beta_offset_div2 = 5;
        hdr().slice_tc_offset_div2 = 5;
        SliceFields f;
        f.deblocking_filter_override_flag = c.override;
        f.slice_deblocking_filter_disabled_flag = c.disabled;
        f.slice_beta_offset_div2 = c.beta;
        f.slice_tc_offset_div2 = c.tc;
        ASSERT_EQ(parse(f), c.rc);
        EXPECT_EQ(hdr().deblocking_filter_override_flag, c.overrideFlag);
        EXPECT_EQ(hdr().slice_deblocking_filter_disabled_flag, c.disabledFlag);
        EXPECT_EQ(hdr().slice_beta_offset_div2, c.storedBeta);
        EXPECT_EQ(hdr().slice_tc_offset_div2, c.storedTc);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

// ---------------------------------------------------------------------------
// slice_loop_filter_across_slices_enabled_flag

struct LoopFilterCase {
    const char *name;
    bool ppsFlag, saoEnabled, saoLuma, saoChroma, deblockingDisabled;
    int expected; // the slice writes 0 where the flag is read
};

TEST_F(SliceTailTest, LoopFilterAcrossSlicesIsReadOnlyWhenAFilterRuns) {
    const LoopFilterCase cases[] = {
        {"PPS flag 0: not read", false, true, true, true, false, 0},
        {"deblocking on: read", true, false, false, false, false, 0},
        {"SAO off, deblocking off: not read, the PPS's 1", true, false, false, false, true, 1},
        {"SAO luma on, deblocking off: read", true, true, true, false, true, 0},
        {"SAO chroma on, deblocking off: read", true, true, false, true, true, 0},
        {"SAO enabled but unused, deblocking off: not read", true, true, false, false, true, 1},
    };
    for (const LoopFilterCase &c : cases) {
        SCOPED_TRACE(c.name);
        h.pps.pps_loop_filter_across_slices_enabled_flag = c.ppsFlag;
        h.pps.deblocking_filter_control_present_flag = true;
        h.pps.pps_deblocking_filter_disabled_flag = c.deblockingDisabled;
        h.sps.sample_adaptive_offset_enabled_flag = c.saoEnabled;
        load();
        SliceFields f;
        f.slice_sao_luma_flag = c.saoLuma;
        f.slice_sao_chroma_flag = c.saoChroma;
        f.slice_loop_filter_across_slices_enabled_flag = false;
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(hdr().slice_loop_filter_across_slices_enabled_flag, c.expected);
    }
}

TEST_F(SliceTailTest, StaleSaoFlagsDoNotCountWhenTheSpsDisablesSao) {
    // SPS 1 with SAO, SPS 0 without; PPS 1 and PPS 0 name them. Deblocking off.
    SpsFields withSao = h.sps;
    withSao.sps_seq_parameter_set_id = 1;
    h.sps.sample_adaptive_offset_enabled_flag = false;
    PpsFields pps1 = h.pps;
    pps1.pps_pic_parameter_set_id = 1;
    pps1.pps_seq_parameter_set_id = 1;
    h.pps.deblocking_filter_control_present_flag = true;
    h.pps.pps_deblocking_filter_disabled_flag = true;
    load();
    ASSERT_EQ(feed(packet({spsNal(withSao), ppsNal(pps1)})).rc, HEVCPARSER_OK);

    SliceHarness sao = h;
    sao.sps = withSao;
    sao.pps = pps1;
    SliceFields f;
    f.slice_pic_parameter_set_id = 1;
    f.slice_sao_luma_flag = true;
    ASSERT_EQ(sao.parse(ctx, kTrailR, f), HEVCPARSER_OK);
    EXPECT_TRUE(sao.readWholeHeader());
    ASSERT_EQ(hdr().slice_sao_luma_flag, 1);
    f.slice_pic_parameter_set_id = 0;
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().slice_sao_luma_flag, 1); // not written without SAO
    EXPECT_EQ(hdr().slice_loop_filter_across_slices_enabled_flag, 1);
}

// ---------------------------------------------------------------------------
// Entry points

struct EntryCase {
    const char *name;
    uint64_t diffCb; // CTB 64 with 3, CTB 16 with 1
    bool tiles, wavefronts;
    uint64_t tileColumnsMinus1, tileRowsMinus1;
    uint64_t count;
    int32_t rc;
};

TEST_F(SliceTailTest, EntryPointCountBounds) {
    const EntryCase cases[] = {
        {"wavefronts, 17 CTB rows: 16", 3, false, true, 0, 0, 16, HEVCPARSER_OK},
        {"wavefronts, 17 CTB rows: 17", 3, false, true, 0, 0, 17, HEVCPARSER_ERR_SLICE_VALUE},
        {"wavefronts, 68 CTB rows: 50", 1, false, true, 0, 0, 50, HEVCPARSER_OK},
        {"wavefronts, 68 CTB rows: 51, one more than is kept", 1, false, true, 0, 0, 51,
         HEVCPARSER_OK},
        {"wavefronts, 68 CTB rows: 67", 1, false, true, 0, 0, 67, HEVCPARSER_OK},
        {"wavefronts, 68 CTB rows: 68", 1, false, true, 0, 0, 68, HEVCPARSER_ERR_SLICE_VALUE},
        {"2 x 2 tiles: 3", 3, true, false, 1, 1, 3, HEVCPARSER_OK},
        {"2 x 2 tiles: 4", 3, true, false, 1, 1, 4, HEVCPARSER_ERR_SLICE_VALUE},
        {"2 x 2 tiles and wavefronts, 17 CTB rows: 2 x 17 - 1", 3, true, true, 1, 1, 33,
         HEVCPARSER_OK},
        {"2 x 2 tiles and wavefronts: 34", 3, true, true, 1, 1, 34, HEVCPARSER_ERR_SLICE_VALUE},
        {"20 x 22 tiles and wavefronts, 68 CTB rows: 20 x 68 - 1", 1, true, true, 19, 21, 1359,
         HEVCPARSER_OK},
        {"20 x 22 tiles and wavefronts: 1360", 1, true, true, 19, 21, 1360,
         HEVCPARSER_ERR_SLICE_VALUE},
        {"count 0", 3, true, false, 1, 1, 0, HEVCPARSER_OK},
    };
    for (const EntryCase &c : cases) {
        SCOPED_TRACE(c.name);
        h.sps.pic_width_in_luma_samples = 1920;
        h.sps.pic_height_in_luma_samples = 1080;
        h.sps.log2_diff_max_min_luma_coding_block_size = c.diffCb;
        h.sps.log2_diff_max_min_luma_transform_block_size = c.diffCb == 1 ? 2 : 3;
        h.pps.tiles_enabled_flag = c.tiles;
        h.pps.entropy_coding_sync_enabled_flag = c.wavefronts;
        h.pps.num_tile_columns_minus1 = c.tileColumnsMinus1;
        h.pps.num_tile_rows_minus1 = c.tileRowsMinus1;
        load();
        hdr().offset_len = 9;
        SliceFields f;
        f.num_entry_point_offsets = c.count;
        f.offset_len_minus1 = 4;
        f.entry_point_offset_minus1.assign(c.count, 0);
        if (c.count > 0) {
            f.entry_point_offset_minus1.back() = 30;
        }
        ASSERT_EQ(parse(f), c.rc);
        EXPECT_EQ(hdr().num_entry_point_offsets, c.count);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_TRUE(h.readWholeHeader());
            EXPECT_EQ(hdr().offset_len, c.count > 0 ? 5u : 9u); // not read for count 0
            if (c.count > 0) {
                // The first 50 are kept, and every offset is read.
                const uint64_t kept = std::min<uint64_t>(c.count, ZQPS_STORED_ENTRY_POINTS);
                EXPECT_EQ(hdr().entry_point_offset[0], 1u);
                EXPECT_EQ(hdr().entry_point_offset[kept - 1], c.count == kept ? 31u : 1u);
            }
        }
    }
}

TEST_F(SliceTailTest, OffsetLenUpTo32Bits) {
    h.pps.entropy_coding_sync_enabled_flag = true;
    load();
    SliceFields f;
    f.offset_len_minus1 = 31;
    f.entry_point_offset_minus1 = {0xFFFFFFFEu, 7};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().offset_len, 32u);
    EXPECT_EQ(hdr().entry_point_offset[0], 0xFFFFFFFFu);
    EXPECT_EQ(hdr().entry_point_offset[1], 8u);

    f.offset_len_minus1 = 32;
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(hdr().offset_len, 33u);
}

TEST_F(SliceTailTest, NoTilesNorWavefrontsReadsNoEntryPoints) {
    load();
    hdr().num_entry_point_offsets = 7;
    SliceFields f;
    f.entry_point_offset_minus1 = {1, 2}; // not written either
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().num_entry_point_offsets, 0u);
}

} // namespace
