// SPDX-License-Identifier: MIT
// The slice's reference picture set: an SPS set by index or a set coded in
// the header, the long-term pictures appended to it, NumPicTotalCurr and the
// reference picture list modification.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

class SliceRpsTest : public ParserTest {
protected:
    void load() { ASSERT_EQ(h.load(driver), HEVCPARSER_OK); }
    // Parameter sets one per packet, whatever each of them gives.
    void loadEachAlone() {
        feed(packet({vpsNal(h.vps)}));
        feed(packet({spsNal(h.sps)}));
        feed(packet({ppsNal(h.pps)}));
    }
    int32_t parse(const SliceFields &f, uint32_t type = kTrailR) { return h.parse(ctx, type, f); }
    HevcSliceHeader &hdr() { return ctx->sliceHeader; }
    HevcStRps *spsSet(int i) { return &ctx->spsTable[0].st_ref_pic_set[i]; }
    // The slice's set: its own, a copy of an SPS set where it names one.
    HevcStRps *sliceSet() { return hdr().CurrStRps; }
    // The slice's set holds the short-term entries of SPS set i, and the set
    // stored in the SPS is left as it was parsed.
    void expectCopyOfSpsSet(int i) {
        const HevcStRps &set = *spsSet(i);
        ASSERT_EQ(hdr().CurrStRps, &hdr().sliceStRps);
        const HevcStRps &copy = hdr().sliceStRps;
        EXPECT_EQ(copy.NumNegativePics, set.NumNegativePics);
        EXPECT_EQ(copy.NumPositivePics, set.NumPositivePics);
        EXPECT_EQ(copy.NumDeltaPocs, set.NumDeltaPocs);
        for (int k = 0; k < set.NumDeltaPocs; ++k) {
            EXPECT_EQ(copy.DeltaPoc[k], set.DeltaPoc[k]) << "entry " << k;
            EXPECT_EQ(copy.UsedByCurrPic[k], set.UsedByCurrPic[k]) << "entry " << k;
        }
        EXPECT_EQ(set.NumLongTermPics, 0);
        EXPECT_EQ(set.NumEntries, set.NumDeltaPocs);
    }

    SliceHarness h;
};

SliceFields pSlice() {
    SliceFields f;
    f.slice_type = kSliceP;
    f.slice_qp_delta = 5; // behind the set: the bits before it line up
    return f;
}

// ---------------------------------------------------------------------------
// short_term_ref_pic_set_idx

struct IndexCase {
    size_t numSets;
    uint32_t idx;
    int32_t rc;
};

TEST_F(SliceRpsTest, SpsSetIndexBitsAndRange) {
    const std::vector<StRpsFields> five = {explicitRps({-1}), explicitRps({-1, -2}),
                                           explicitRps({-2}), explicitRps({-1, 1}),
                                           explicitRps({-1, -3})};
    const IndexCase cases[] = {
        {1, 0, HEVCPARSER_OK}, // 0 bits
        {2, 1, HEVCPARSER_OK}, // 1 bit
        {5, 4, HEVCPARSER_OK}, // 3 bits
        {5, 5, HEVCPARSER_ERR_SLICE_VALUE},
        {5, 7, HEVCPARSER_ERR_SLICE_VALUE},
        {0, 0, HEVCPARSER_ERR_SLICE_VALUE}, // no SPS set to name
    };
    for (const IndexCase &c : cases) {
        SCOPED_TRACE("sets " + std::to_string(c.numSets) + " idx " + std::to_string(c.idx));
        h.sps.st_ref_pic_sets.assign(five.begin(), five.begin() + static_cast<long>(c.numSets));
        load();
        SliceFields f = pSlice();
        f.short_term_ref_pic_set_idx = c.idx;
        ASSERT_EQ(parse(f), c.rc);
        EXPECT_EQ(hdr().short_term_ref_pic_set_sps_flag, 1);
        EXPECT_EQ(hdr().CurrRpsIdx, c.idx);
        if (c.rc == HEVCPARSER_OK) {
            expectCopyOfSpsSet(static_cast<int>(c.idx));
            EXPECT_EQ(hdr().SliceQpY, 31);
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

TEST_F(SliceRpsTest, AnIndexThatNamesNoSetIsRefused) {
    load();
    ASSERT_EQ(parse(pSlice()), HEVCPARSER_OK);
    HevcStRps *before = hdr().CurrStRps;
    BitWriter w;
    w.flag(true).u(1, 1); // short_term_ref_pic_set_sps_flag, idx 1 of 2 sets
    const Bytes ok = w.data();
    HevcBitReader reader{};
    ZQPS_initBitReader(&reader, ok.data(), static_cast<int32_t>(ok.size()));
    EXPECT_EQ(ZQPS_parseSliceRps(&reader, &hdr()), HEVCPARSER_OK);
    expectCopyOfSpsSet(1);

    h.sps.st_ref_pic_sets = {explicitRps({-1})};
    h.sps.num_short_term_ref_pic_sets = 1;
    load();
    // With one set the index has no bits; a failed SPS may announce none.
    ctx->spsTable[0].num_short_term_ref_pic_sets = 0;
    hdr().CurrStRps = before;
    const Bytes flagOnly = {0x80};
    ZQPS_initBitReader(&reader, flagOnly.data(), 1);
    EXPECT_EQ(ZQPS_parseSliceRps(&reader, &hdr()), ZQPS_ERR_ST_RPS_IDX);
    EXPECT_EQ(hdr().CurrStRps, before);
}

// ---------------------------------------------------------------------------
// A set coded in the header: st_ref_pic_set( num_short_term_ref_pic_sets )

TEST_F(SliceRpsTest, HeaderCodedExplicitSet) {
    h.sps.st_ref_pic_sets = {explicitRps({-1}), explicitRps({-1, -2}), explicitRps({-4})};
    load();
    SliceFields f = pSlice();
    f.short_term_ref_pic_set_sps_flag = false;
    f.st_ref_pic_set = explicitRps({-2, 1}, {true, false});
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    const HevcStRps &rps = hdr().sliceStRps;
    EXPECT_EQ(hdr().CurrStRps, &rps);
    EXPECT_EQ(hdr().CurrRpsIdx, 3);
    EXPECT_EQ(hdr().short_term_ref_pic_set_sps_flag, 0);
    EXPECT_EQ(rps.NumNegativePics, 1);
    EXPECT_EQ(rps.NumPositivePics, 1);
    EXPECT_EQ(rps.NumEntries, 2);
    EXPECT_EQ(rps.DeltaPoc[0], -2);
    EXPECT_EQ(rps.DeltaPoc[1], 1);
    EXPECT_EQ(rps.UsedByCurrPic[1], 0);
}

struct PredictedCase {
    uint64_t deltaIdxMinus1;
    std::vector<int32_t> deltas;
};

TEST_F(SliceRpsTest, HeaderCodedSetPredictedFromTheSpsSets) {
    load(); // sets {-1} and {-1, -2}
    const PredictedCase cases[] = {
        {0, {-1, -2, -3}}, // from set 1: {-1, -2} and the reference itself, each -1
        {1, {-1, -2}},     // from set 0: {-1} and the reference itself
    };
    for (const PredictedCase &c : cases) {
        SCOPED_TRACE("delta_idx_minus1 " + std::to_string(c.deltaIdxMinus1));
        SliceFields f = pSlice();
        f.short_term_ref_pic_set_sps_flag = false;
        f.st_ref_pic_set =
            predictedRps(-1, std::vector<StRpsPredEntry>(c.deltas.size()), c.deltaIdxMinus1);
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        const HevcStRps &rps = hdr().sliceStRps;
        EXPECT_EQ(rps.inter_ref_pic_set_prediction_flag, 1);
        ASSERT_EQ(rps.NumEntries, c.deltas.size());
        EXPECT_EQ(rps.NumNegativePics, c.deltas.size());
        for (size_t i = 0; i < c.deltas.size(); ++i) {
            EXPECT_EQ(rps.DeltaPoc[i], c.deltas[i]) << i;
        }
    }
    // delta_idx_minus1 2 names no set: the header is refused, CurrStRps kept.
    HevcStRps *before = hdr().CurrStRps;
    SliceFields bad = pSlice();
    bad.short_term_ref_pic_set_sps_flag = false;
    bad.st_ref_pic_set = predictedRps(-1, std::vector<StRpsPredEntry>(2), 2);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(parse(bad), HEVCPARSER_ERR_SLICE_VALUE);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(hdr().CurrStRps, before);
    EXPECT_EQ(hdr().CurrRpsIdx, 2);
}

// ---------------------------------------------------------------------------
// Long-term pictures. MaxPicOrderCntLsb 16, PicOrderCntVal 40 with lsb 8.

class SliceLongTermTest : public SliceRpsTest {
protected:
    void SetUp() override {
        SliceRpsTest::SetUp();
        h.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
        h.sps.long_term_ref_pics_present_flag = true;
        h.sps.lt_ref_pics = {{8, true}, {9, false}, {13, true}};
        h.sps.st_ref_pic_sets = {explicitRps({-1, -2, 1})};
        h.sps.ordering = {{15, 0, 0}}; // a DPB of 16: sets of up to 15 pictures
    }
    // A picture with slice_pic_order_cnt_lsb 8 behind a previous picture.
    int32_t parseLsb8(SliceFields f, int32_t prev, int32_t poc) {
        hdr().prevTid0PicOrderCntVal = prev;
        f.slice_pic_order_cnt_lsb = 8;
        const int32_t rc = parse(f);
        EXPECT_EQ(hdr().PicOrderCntVal, poc);
        return rc;
    }
    int32_t parseAt40(const SliceFields &f) { return parseLsb8(f, 36, 40); }
    static LongTermFields candidate(uint32_t idx, bool msb = false, uint64_t cycle = 0) {
        LongTermFields e;
        e.lt_idx_sps = idx;
        e.delta_poc_msb_present_flag = msb;
        e.delta_poc_msb_cycle_lt = cycle;
        return e;
    }
    static LongTermFields picture(uint32_t lsb, bool used, bool msb = false, uint64_t cycle = 0) {
        LongTermFields e;
        e.poc_lsb_lt = lsb;
        e.used_by_curr_pic_lt_flag = used;
        e.delta_poc_msb_present_flag = msb;
        e.delta_poc_msb_cycle_lt = cycle;
        return e;
    }
};

TEST_F(SliceLongTermTest, EntriesGoBehindTheShortTermOnesInReverseOrder) {
    load();
    SliceFields f = pSlice();
    f.lt_sps = {candidate(2)};       // i = 0: PocLsbLt 13, used
    f.lt_pics = {picture(4, false)}; // i = 1
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    expectCopyOfSpsSet(0); // the SPS set gets no long-term entries
    const HevcStRps &rps = *sliceSet();
    EXPECT_EQ(rps.NumDeltaPocs, 3);
    EXPECT_EQ(rps.NumLongTermPics, 2);
    EXPECT_EQ(rps.NumEntries, 5);
    EXPECT_EQ(rps.PocLt[4], 13);
    EXPECT_EQ(rps.DeltaPoc[4], 13 - 40);
    EXPECT_EQ(rps.UsedByCurrPic[4], 1);
    EXPECT_EQ(rps.PocLt[3], 4);
    EXPECT_EQ(rps.DeltaPoc[3], 4 - 40);
    EXPECT_EQ(rps.UsedByCurrPic[3], 0);
    EXPECT_EQ(rps.delta_poc_msb_present_flag[3], 0);
    EXPECT_EQ(rps.DeltaPoc[2], 1); // the short-term entries stay
}

TEST_F(SliceLongTermTest, PocLtWithAndWithoutMsb) {
    load();
    SliceFields f = pSlice();
    f.lt_pics = {picture(4, true, true, 1)};
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->PocLt[3], 20);
    EXPECT_EQ(sliceSet()->DeltaPoc[3], -20);
    EXPECT_EQ(sliceSet()->delta_poc_msb_present_flag[3], 1);

    f.lt_pics = {picture(4, true)};
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->PocLt[3], 4);
    EXPECT_EQ(sliceSet()->DeltaPoc[3], -36);
    EXPECT_EQ(sliceSet()->delta_poc_msb_present_flag[3], 0);
}

struct CycleCase {
    const char *name;
    std::vector<LongTermFields> ltSps, ltPics;
    std::vector<int32_t> deltaPoc; // by parsing order i
};

TEST_F(SliceLongTermTest, DeltaPocMsbCycleLtRunsWithinEachGroup) {
    load();
    using T = SliceLongTermTest;
    // PicOrderCntVal 104. Every entry has PocLsbLt 8, the slice's own lsb:
    // DeltaPoc = -16 x DeltaPocMsbCycleLt with the msb, 8 - 104 without.
    const CycleCase cases[] = {
        {"sums, reset at the first picture of the slice",
         {T::candidate(0, true, 1), T::candidate(0, true, 2)},
         {T::picture(8, true, true, 1), T::picture(8, true)},
         {-16, -48, -16, -96}},
        {"an entry without cycle passes the sum on",
         {T::candidate(0, true, 1), T::candidate(0)},
         {T::picture(8, true), T::picture(8, true, true, 2)},
         {-16, -96, -96, -32}},
        {"the later entry of a group adds the earlier's",
         {T::candidate(0), T::candidate(0, true, 2)},
         {T::picture(8, true, true, 3), T::picture(8, true, true, 1)},
         {-96, -32, -48, -64}},
    };
    for (const CycleCase &c : cases) {
        SCOPED_TRACE(c.name);
        SliceFields f = pSlice();
        f.lt_sps = c.ltSps;
        f.lt_pics = c.ltPics;
        ASSERT_EQ(parseLsb8(f, 100, 104), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        const HevcStRps &rps = *sliceSet();
        ASSERT_EQ(rps.NumEntries, 7);
        for (size_t i = 0; i < c.deltaPoc.size(); ++i) {
            EXPECT_EQ(rps.DeltaPoc[6 - i], c.deltaPoc[i]) << "i = " << i;
        }
    }
}

TEST_F(SliceLongTermTest, EntriesNeverAccumulateAcrossSlices) {
    load();
    SliceFields f = pSlice();
    f.lt_pics = {picture(4, true), picture(5, true)};
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->NumEntries, 5);
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->NumEntries, 5);
    EXPECT_EQ(sliceSet()->NumLongTermPics, 2);
    // A slice without long-term pictures drops them.
    f.lt_pics = {};
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->NumEntries, 3);
    EXPECT_EQ(sliceSet()->NumLongTermPics, 0);
}

// The short-term and long-term pictures together stay below the DPB size
// (sps_max_dec_pic_buffering_minus1 of the highest sub-layer, 7.4.7.1), and
// num_long_term_sps within the SPS's candidates.
TEST_F(SliceLongTermTest, EntriesBeyondTheDecodedPictureBufferAreRefused) {
    load();
    SliceFields f = pSlice();
    f.lt_pics.assign(12, picture(4, false)); // 3 + 12 = 15
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_EQ(sliceSet()->NumEntries, 15);
    f.lt_pics.assign(13, picture(4, false));
    EXPECT_EQ(parseAt40(f), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(sliceSet()->NumEntries, 3);
    f.lt_pics = {};
    f.lt_sps.assign(4, candidate(0)); // 4 of the SPS's 3 candidates
    EXPECT_EQ(parseAt40(f), HEVCPARSER_ERR_SLICE_VALUE);
    f.lt_sps = {};
    h.sps.ordering = {{4, 0, 0}}; // a DPB of 5: 3 + 1 pictures at most
    reopen();
    load();
    f.lt_pics.assign(1, picture(4, false));
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    f.lt_pics.assign(2, picture(4, false));
    EXPECT_EQ(parseAt40(f), HEVCPARSER_ERR_SLICE_VALUE);
    // Counts whose sum wraps 32 bits are refused as well.
    f.lt_pics = {};
    f.lt_sps = {};
    f.num_long_term_sps = 2;
    f.num_long_term_pics = 0xFFFFFFFEu;
    EXPECT_EQ(parseAt40(f), HEVCPARSER_ERR_SLICE_VALUE);
}

struct CandidateCountCase {
    size_t candidates;
    uint32_t idx;
    int32_t pocLt;
};

TEST_F(SliceLongTermTest, LtIdxSpsBitsFollowTheCandidateCount) {
    const CandidateCountCase cases[] = {
        {1, 0, 8},  // no index bits
        {3, 2, 13}, // 2 bits
        {5, 4, 11}, // 3 bits
    };
    for (const CandidateCountCase &c : cases) {
        SCOPED_TRACE("candidates " + std::to_string(c.candidates));
        h.sps.lt_ref_pics = {{8, true}, {9, false}, {13, true}, {2, true}, {11, false}};
        h.sps.lt_ref_pics.resize(c.candidates);
        load();
        SliceFields f = pSlice();
        f.lt_sps = {candidate(c.idx)};
        ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(sliceSet()->PocLt[3], c.pocLt);
    }
    // No candidates: num_long_term_sps is not read.
    h.sps.lt_ref_pics = {};
    load();
    SliceFields f = pSlice();
    f.lt_pics = {picture(6, true)};
    ASSERT_EQ(parseAt40(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(sliceSet()->PocLt[3], 6);
}

// ---------------------------------------------------------------------------
// Stored SPSs that failed on a count

TEST_F(SliceLongTermTest, ACandidateIndexBeyondTheSpsListIsRefused) {
    // The SPS fails on num_long_term_ref_pics_sps 40 and is stored with it:
    // lt_idx_sps then has 6 bits. Nothing behind the count was read.
    h.sps.num_long_term_ref_pics_sps = 40;
    h.sps.sps_temporal_mvp_enabled_flag = false;
    loadEachAlone();
    ASSERT_EQ(ctx->spsTable[0].num_long_term_ref_pics_sps, 40u);
    SliceFields f = pSlice();
    f.lt_sps = {candidate(31)};
    EXPECT_EQ(parseAt40(f), HEVCPARSER_OK);
    f.lt_sps = {candidate(32)};
    EXPECT_EQ(parseAt40(f), HEVCPARSER_ERR_SLICE_VALUE);
}

TEST_F(SliceRpsTest, AnSpsAnnouncingMoreThan64SetsIsNeverIndexedBeyondThem) {
    // Fails on num_short_term_ref_pic_sets 65 before any set; stored with it.
    h.sps.num_short_term_ref_pic_sets = 65;
    h.sps.sps_temporal_mvp_enabled_flag = false;
    loadEachAlone();
    ASSERT_EQ(ctx->spsTable[0].num_short_term_ref_pic_sets, 65u);
    SliceFields f = pSlice();
    f.slice_type = kSliceI;           // a P slice would need a picture to refer to
    f.short_term_ref_pic_set_idx = 3; // 7 bits; an empty set
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    expectCopyOfSpsSet(3);
    EXPECT_EQ(hdr().CurrStRps->NumEntries, 0);
    f.short_term_ref_pic_set_idx = 64;
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SLICE_VALUE);
    // A set coded in the header (numbered 65) parses as through any SPS, and
    // may predict from a set the table holds (RefRpsIdx 0, never parsed: empty).
    f.short_term_ref_pic_set_sps_flag = false;
    f.st_ref_pic_set = explicitRps({-1, -3});
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_EQ(hdr().CurrStRps, &hdr().sliceStRps);
    EXPECT_EQ(hdr().sliceStRps.NumNegativePics, 2);
    EXPECT_EQ(hdr().sliceStRps.DeltaPoc[1], -3);
    f.st_ref_pic_set = predictedRps(-1, {{}}, 64);
    EXPECT_EQ(parse(f), HEVCPARSER_OK);
    // RefRpsIdx 64 names a set that was never stored.
    f.st_ref_pic_set = predictedRps(-1, {{}}, 0);
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SLICE_VALUE);
}

// ---------------------------------------------------------------------------
// NumPicTotalCurr and ref_pic_lists_modification( )

struct ListCase {
    const char *name;
    std::vector<int> deltas;
    std::vector<bool> used;
    std::vector<bool> longTermUsed;
    int32_t numPicTotalCurr;
    std::vector<uint32_t> entries; // list_entry_l0 of three active pictures
};

TEST_F(SliceRpsTest, ListEntryBitsFollowNumPicTotalCurr) {
    h.pps.lists_modification_present_flag = true;
    h.sps.long_term_ref_pics_present_flag = true;
    h.sps.ordering = {{15, 0, 0}}; // room for six pictures in a set
    load();
    const ListCase cases[] = {
        {"one picture: no flag", {-1}, {}, {}, 1, {}},
        {"2 pictures: 1 bit", {-1, -2}, {}, {}, 2, {1, 0, 1}},
        {"3 pictures: 2 bits", {-1, -2, 1}, {}, {}, 3, {2, 0, 1}},
        {"a used long-term picture makes 5: 3 bits", {-1, -2, -3, 1}, {}, {true}, 5, {4, 3, 0}},
        {"unused pictures do not count",
         {-1, -2, -3, 1},
         {true, false, true, false},
         {false, true},
         3,
         {2, 1, 0}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t &e : hdr().list_entry_l0) {
            e = 99;
        }
        SliceFields f = pSlice();
        f.short_term_ref_pic_set_sps_flag = false;
        f.st_ref_pic_set = explicitRps(c.deltas, c.used);
        for (bool used : c.longTermUsed) {
            LongTermFields lt;
            lt.used_by_curr_pic_lt_flag = used;
            f.lt_pics.push_back(lt);
        }
        f.num_ref_idx_active_override_flag = true;
        f.num_ref_idx_l0_active_minus1 = 2;
        f.ref_pic_list_modification_flag_l0 = true;
        f.list_entry_l0 = c.entries;
        ASSERT_EQ(numPicTotalCurr(kTrailR, f, h.sps), static_cast<uint32_t>(c.numPicTotalCurr));
        ASSERT_EQ(parse(f), HEVCPARSER_OK);
        EXPECT_TRUE(h.readWholeHeader());
        EXPECT_EQ(ZQPS_getNumPicTotalCurr(&hdr()), c.numPicTotalCurr);
        EXPECT_EQ(hdr().ref_pic_list_modification_flag_l0, c.entries.empty() ? 0 : 1);
        EXPECT_EQ(hdr().ref_pic_list_modification_flag_l1, 0);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(hdr().list_entry_l0[i], c.entries.empty() ? 99u : c.entries[i]) << i;
        }
        EXPECT_EQ(hdr().list_entry_l0[3], 99u);
    }
    // An entry names one of the NumPicTotalCurr pictures: with 3 pictures
    // a 2-bit entry of 3 names none (7.4.7.2).
    SliceFields f = pSlice();
    f.short_term_ref_pic_set_sps_flag = false;
    f.st_ref_pic_set = explicitRps({-1, -2, 1});
    f.num_ref_idx_active_override_flag = true;
    f.num_ref_idx_l0_active_minus1 = 2;
    f.ref_pic_list_modification_flag_l0 = true;
    f.list_entry_l0 = {0, 3, 1};
    EXPECT_EQ(parse(f), HEVCPARSER_ERR_SLICE_VALUE);
}

TEST_F(SliceRpsTest, BSliceModifiesOnlyTheListsItsFlagsName) {
    h.pps.lists_modification_present_flag = true;
    load();
    hdr().list_entry_l0[0] = 99;
    SliceFields f = pSlice();
    f.slice_type = kSliceB;
    f.short_term_ref_pic_set_sps_flag = false;
    f.st_ref_pic_set = explicitRps({-1, 1});
    f.num_ref_idx_active_override_flag = true;
    f.num_ref_idx_l1_active_minus1 = 1;
    f.ref_pic_list_modification_flag_l1 = true;
    f.list_entry_l1 = {1, 0};
    ASSERT_EQ(parse(f), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().ref_pic_list_modification_flag_l0, 0);
    EXPECT_EQ(hdr().ref_pic_list_modification_flag_l1, 1);
    EXPECT_EQ(hdr().list_entry_l0[0], 99u);
    EXPECT_EQ(hdr().list_entry_l1[0], 1u);
    EXPECT_EQ(hdr().list_entry_l1[1], 0u);

    // An I slice reads no modification and clears both flags.
    SliceFields i;
    i.short_term_ref_pic_set_sps_flag = false;
    i.st_ref_pic_set = explicitRps({-1, 1});
    ASSERT_EQ(parse(i), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(ZQPS_getNumPicTotalCurr(&hdr()), 0);
    EXPECT_EQ(hdr().ref_pic_list_modification_flag_l1, 0);
}

} // namespace
