// SPDX-License-Identifier: MIT
// Slice segment header elements of the range and screen content extensions:
// cu_chroma_qp_offset_enabled_flag, the adaptive colour transform QP offsets,
// use_integer_mv_flag, and the current picture as a reference of its own
// slices (NumPicTotalCurr, the weight table, the reference check, P slices in
// IRAP pictures).
#include <gtest/gtest.h>

#include <string>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

// Writes slice segment headers whose extension elements depend on switches in the SPS and PPS,
// parses them and checks the values read or inferred. Most tests run in the same order: reset the
// harness, set the parameter set fields, load() them into the driver, parse() a slice written
// against them, then look at hdr(). The switches have to be set before load(). The last test takes
// the longer way and feeds whole packets, because it is about pictures that follow one another.
class SliceExtensionsTest : public ParserTest {
protected:
    void load() { ASSERT_EQ(h.load(driver), HEVCPARSER_OK); }
    // The default is a trailing picture, which unlike an IRAP picture may hold P slices without
    // current picture referencing.
    int32_t parse(const SliceFields &f, uint32_t type = kTrailR) { return h.parse(ctx, type, f); }
    HevcSliceHeader &hdr() { return ctx->sliceHeader; }
    // The present flag opens the extension part of the PPS and the second flag picks the extension
    // in it, so both are needed before a range extension field is coded.
    void enablePpsRange() {
        h.pps.pps_extension_present_flag = true;
        h.pps.pps_range_extension_flag = true;
    }
    void enablePpsScc() {
        h.pps.pps_extension_present_flag = true;
        h.pps.pps_scc_extension_flag = true;
    }
    // The standard allows the PPS flag only when the SPS flag is set, so both parameter sets are
    // switched together.
    void enableCurrPicRef() {
        h.sps.sps_extension_present_flag = true;
        h.sps.sps_scc_extension_flag = true;
        h.sps.scc_extension.sps_curr_pic_ref_enabled_flag = true;
        enablePpsScc();
        h.pps.scc_extension.pps_curr_pic_ref_enabled_flag = true;
    }

    // Holds the parameter sets that slices are written against; the tests replace it whole for
    // each case, so no flag carries over from the one before.
    SliceHarness h;
};

TEST_F(SliceExtensionsTest, CuChromaQpOffsetFlagFollowsThePpsList) {
    for (bool listEnabled : {false, true}) {
        SCOPED_TRACE(listEnabled ? "list enabled" : "no list");
        h = SliceHarness{};
        enablePpsRange();
        h.pps.range_extension.chroma_qp_offset_list_enabled_flag = listEnabled;
        load();
        SliceFields f;
        f.slice_qp_delta = 3;
        // Set in both rounds, so that without the list the expected 0 has to come from inference.
        f.cu_chroma_qp_offset_enabled_flag = true; // written only with the list
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(hdr().cu_chroma_qp_offset_enabled_flag, listEnabled ? 1 : 0);
        // SliceQpY is 26 + init_qp_minus26 + slice_qp_delta, here 26 + 0 + 3.
        EXPECT_EQ(hdr().SliceQpY, 29);
    }
}

TEST_F(SliceExtensionsTest, ActQpOffsetsAloneAndWithThePps) {
    // The PPS values are coded with 5, 5 and 3 added, so a row with 5, 5, 3 means PPS offsets of
    // 0. Both the slice offset and its sum with the PPS offset must stay within -12 to 12. With 15
    // for y the PPS gives 10: a slice offset of 2 makes 12 and passes, 3 makes 13 and is refused.
    struct Case {
        const char *name;
        int64_t ppsYPlus5, ppsCbPlus5, ppsCrPlus3;
        int64_t y, cb, cr;
        int32_t rc;
    };
    const Case cases[] = {
        {"all 0", 5, 5, 3, 0, 0, 0, HEVCPARSER_OK},
        {"each at 12 and -12", 5, 5, 3, 12, -12, 12, HEVCPARSER_OK},
        {"y 13", 5, 5, 3, 13, 0, 0, HEVCPARSER_ERR_SLICE_VALUE},
        {"cr -13", 5, 5, 3, 0, 0, -13, HEVCPARSER_ERR_SLICE_VALUE},
        {"PPS y 10 with 2", 15, 5, 3, 2, 0, 0, HEVCPARSER_OK},
        {"PPS y 10 with 3", 15, 5, 3, 3, 0, 0, HEVCPARSER_ERR_SLICE_VALUE},
        {"PPS cb -12 with -1", -7, -7, 3, 0, -1, 0, HEVCPARSER_ERR_SLICE_VALUE},
        {"PPS cr 12 with -12", 5, 5, 15, 0, 0, -12, HEVCPARSER_OK},
        {"PPS cr 12 with 1", 5, 5, 15, 0, 0, 1, HEVCPARSER_ERR_SLICE_VALUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h = SliceHarness{};
        h.sps.chroma_format_idc = 3; // the colour transform works on 4:4:4
        enablePpsScc();
        PpsSccExtensionFields &scc = h.pps.scc_extension;
        scc.residual_adaptive_colour_transform_enabled_flag = true;
        // This flag puts the three offsets into the slice header; the block after the loop leaves
        // it off.
        scc.pps_slice_act_qp_offsets_present_flag = true;
        scc.pps_act_y_qp_offset_plus5 = c.ppsYPlus5;
        scc.pps_act_cb_qp_offset_plus5 = c.ppsCbPlus5;
        scc.pps_act_cr_qp_offset_plus3 = c.ppsCrPlus3;
        load();
        SliceFields f;
        f.slice_act_y_qp_offset = c.y;
        f.slice_act_cb_qp_offset = c.cb;
        f.slice_act_cr_qp_offset = c.cr;
        ASSERT_EQ(parse(f), c.rc);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_TRUE(h.readWholeHeader());
            // The header keeps the slice's own offset and not the sum: with 10 from the PPS and 2
            // from the slice, 2 is expected.
            EXPECT_EQ(hdr().slice_act_y_qp_offset, c.y);
            EXPECT_EQ(hdr().slice_act_cb_qp_offset, c.cb);
            EXPECT_EQ(hdr().slice_act_cr_qp_offset, c.cr);
        }
    }
    // Without the PPS's flag nothing is read and the offsets are 0.
    h = SliceHarness{};
    h.sps.chroma_format_idc = 3;
    enablePpsScc();
    h.pps.scc_extension.residual_adaptive_colour_transform_enabled_flag = true;
    load();
    SliceFields f;
    f.slice_act_y_qp_offset = 4; // not written
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().slice_act_y_qp_offset, 0);
}

TEST_F(SliceExtensionsTest, UseIntegerMvFlagIsCodedOnlyWhenTheSpsLeavesTheChoice) {
    // The flag is in the slice header only for idc 2. For 0 and 1 it is inferred to equal the idc,
    // and the coded column then has no effect on the bits.
    struct Case {
        uint32_t idc;
        bool coded;
        int expected;
    };
    const Case cases[] = {{0, false, 0}, {1, true, 1}, {2, false, 0}, {2, true, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("motion_vector_resolution_control_idc " + std::to_string(c.idc));
        h = SliceHarness{};
        h.sps.sps_extension_present_flag = true;
        h.sps.sps_scc_extension_flag = true;
        h.sps.scc_extension.motion_vector_resolution_control_idc = c.idc;
        load();
        SliceFields f;
        f.slice_type = kSliceP;
        f.use_integer_mv_flag = c.coded;
        f.five_minus_max_num_merge_cand = 1;
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(hdr().use_integer_mv_flag, c.expected);
        // 5 - 1 = 4.
        EXPECT_EQ(hdr().MaxNumMergeCand, 4);
    }
}

// RefPicListTempX repeats the set's pictures and then the current picture;
// an entry that is the current picture carries no weight flags.
TEST_F(SliceExtensionsTest, TheCurrentPictureCountsAndCarriesNoWeights) {
    // With one picture A in the set the temporary list runs A, current, A, current, so four
    // entries have the current picture at 1 and 3. With A and B it runs A, B, current; two entries
    // would cut the current picture off, so without modification the last entry is replaced by it.
    // A modified list is taken as written: entries 2, 0 give current, A.
    struct Case {
        const char *name;
        std::vector<int> deltas;     // the slice's RPS, all used
        uint64_t activeMinus1;       // num_ref_idx_l0_active_minus1
        std::vector<uint32_t> entry; // list_entry_l0 (modification), or none
        std::vector<bool> currPic;   // which entries of RefPicList0 are the picture itself
    };
    const Case cases[] = {
        {"one picture, two entries", {-1}, 1, {}, {false, true}},
        {"one picture, four entries", {-1}, 3, {}, {false, true, false, true}},
        {"two pictures, two entries: the last is the picture itself",
         {-1, -2},
         1,
         {},
         {false, true}},
        {"two pictures, three entries", {-1, -2}, 2, {}, {false, false, true}},
        {"modified: entries 2, 0", {-1, -2}, 1, {2, 0}, {true, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h = SliceHarness{};
        enableCurrPicRef();
        h.pps.weighted_pred_flag = true;
        // Only the modified case opens the list syntax; the other rows need the flag off to get
        // the default order.
        h.pps.lists_modification_present_flag = !c.entry.empty();
        load();
        SliceFields f;
        f.slice_type = kSliceP;
        // The set is coded in the slice itself, so each row can choose its own pictures without a
        // new SPS.
        f.short_term_ref_pic_set_sps_flag = false;
        f.st_ref_pic_set = explicitRps(c.deltas);
        f.num_ref_idx_active_override_flag = true;
        f.num_ref_idx_l0_active_minus1 = c.activeMinus1;
        f.ref_pic_list_modification_flag_l0 = !c.entry.empty();
        f.list_entry_l0 = c.entry;
        f.pred_weight_table.luma_log2_weight_denom = 1;
        for (size_t i = 0; i < c.currPic.size(); ++i) {
            WeightFields w;
            w.luma_weight_flag = true; // written for the other pictures only
            // Each entry gets a different delta, so a weight stored under the wrong index would
            // show.
            w.delta_luma_weight = static_cast<int64_t>(i) + 1;
            f.pred_weight_table.l0.push_back(w);
        }
        f.five_minus_max_num_merge_cand = 3;
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        // The current picture counts as one more: deltas -1 and -2 give 3.
        EXPECT_EQ(ZQPS_getNumPicTotalCurr(&hdr()), static_cast<int32_t>(c.deltas.size()) + 1);
        EXPECT_EQ(hdr().MaxNumMergeCand, 2);
        for (uint32_t i = 0; i < c.currPic.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            EXPECT_EQ(ZQPS_isCurrPicRef(&hdr(), 0, i), c.currPic[i]);
            const HevcPredWeightTable &t = hdr().predWeightTable;
            EXPECT_EQ((t.luma_weight_flags[0] >> i) & 1u, c.currPic[i] ? 0u : 1u);
            if (!c.currPic[i]) {
                // A denominator exponent of 1 makes the default weight 2, and the delta i + 1 is
                // added to it: entry 0 has 3 and entry 2 in the three-entry case has... 5 does not
                // arise there because that entry is the current picture, so entry 1 with 4 is its
                // highest.
                EXPECT_EQ(t.entry[0][i][0].weight, 2 + static_cast<int32_t>(i) + 1);
            }
        }
    }
}

// An IRAP picture may hold P slices that refer to the picture itself only;
// without the PPS's flag it stays intra only.
TEST_F(SliceExtensionsTest, IrapPicturesMayReferToThemselves) {
    for (bool currPicRef : {false, true}) {
        SCOPED_TRACE(currPicRef ? "current picture referencing" : "first edition");
        // Both rounds send an IDR picture with its own parameter sets, so each starts with a
        // reopened parser.
        reopen();
        h = SliceHarness{};
        if (currPicRef) {
            enableCurrPicRef();
        }
        SliceFields f;
        f.slice_type = kSliceP;
        // An IDR slice has no reference picture set, so the picture itself is the only possible
        // reference of this P slice.
        const FeedResult r = feed(packet(
            {vpsNal(h.vps), spsNal(h.sps), ppsNal(h.pps), sliceNal(kIdrWRadl, f, h.sps, h.pps)}));
        EXPECT_EQ(r.rc, currPicRef ? HEVCPARSER_OK : HEVCPARSER_ERR_SLICE_NAL);
        if (currPicRef) {
            EXPECT_EQ(info.slice_type, kSliceP);
            // A P picture behind it refers to the IDR and to itself.
            SliceFields p;
            p.slice_type = kSliceP;
            p.slice_pic_order_cnt_lsb = 1;
            p.short_term_ref_pic_set_sps_flag = false;
            p.st_ref_pic_set = explicitRps({-1});
            p.num_ref_idx_active_override_flag = true;
            // Three active entries over two available pictures: the IDR, the picture itself, and
            // the IDR again.
            p.num_ref_idx_l0_active_minus1 = 2;
            EXPECT_EQ(feed(packet({sliceNal(kTrailR, p, h.sps, h.pps)})).rc, HEVCPARSER_OK);
            // A picture of the set that is not there still counts as missing.
            p.slice_pic_order_cnt_lsb = 3;
            // Picture order count 3 with delta -1 asks for 2, and only 0 and 1 were sent.
            p.st_ref_pic_set = explicitRps({-1}); // POC 2
            EXPECT_EQ(feed(packet({sliceNal(kTrailR, p, h.sps, h.pps)})).rc,
                      HEVCPARSER_ERR_REF_MISSING);
        }
    }
}

} // namespace
