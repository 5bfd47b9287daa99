// SPDX-License-Identifier: MIT
// The picture table, its marking by the reference picture set, and the
// reference list check, driven directly through the slice header record.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace {

using zqtest::kColon;

struct StEntry {
    int32_t delta;
    bool used;
};

struct LtEntry {
    int32_t pocLt;
    bool used;
    bool msb; // delta_poc_msb_present_flag
};

constexpr uint8_t kTrailR = 1;
constexpr uint8_t kBlaWLp = 16;
constexpr uint8_t kIdrNLp = 20;
constexpr uint8_t kCra = 21;
constexpr uint8_t kB = 0, kP = 1, kI = 2;

class PicTableTest : public zqtest::ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        ctx->spsTable[0].log2_max_pic_order_cnt_lsb = 4; // MaxPicOrderCntLsb 16
        h().sps = &ctx->spsTable[0];
        h().pps = &ctx->ppsTable[0];
        h().CurrStRps = &h().sliceStRps;
    }

    HevcSliceHeader &h() { return ctx->sliceHeader; }
    HevcStRps &rps() { return h().sliceStRps; }
    // The coded video sequence of the pictures that update() adds; the
    // pictures setTable() puts in the table belong to sequence 0.
    uint32_t sequence = 0;

    // The first slice segment of a picture.
    void picture(uint8_t nalUnitType, int32_t poc, uint8_t sliceType) {
        ctx->nal_unit_type = nalUnitType;
        h().nal_unit_type = nalUnitType;
        h().first_slice_segment_in_pic_flag = 1;
        h().dependent_slice_segment_flag = 0;
        h().slice_type = sliceType;
        h().PicOrderCntVal = poc;
        h().num_ref_idx_l0_active = sliceType == kI ? 0 : 1;
        h().num_ref_idx_l1_active = sliceType == kB ? 1 : 0;
        h().ref_pic_list_modification_flag_l0 = 0;
        h().ref_pic_list_modification_flag_l1 = 0;
    }

    // Short-term entries as a parsed set holds them: negative deltas closest
    // first, then the others ascending.
    void setRps(const std::vector<StEntry> &negative, const std::vector<StEntry> &positive,
                const std::vector<LtEntry> &longTerm = {}) {
        rps() = HevcStRps{};
        int i = 0;
        for (const StEntry &e : negative) {
            rps().DeltaPoc[i] = e.delta;
            rps().UsedByCurrPic[i++] = e.used;
        }
        for (const StEntry &e : positive) {
            rps().DeltaPoc[i] = e.delta;
            rps().UsedByCurrPic[i++] = e.used;
        }
        rps().NumNegativePics = static_cast<uint8_t>(negative.size());
        rps().NumPositivePics = static_cast<uint8_t>(positive.size());
        rps().NumDeltaPocs = static_cast<uint8_t>(i);
        // Long-term entries in slice header order; the first takes the
        // highest index.
        const int n = static_cast<int>(longTerm.size());
        for (int j = 0; j < n; ++j) {
            const int k = i + n - 1 - j;
            rps().PocLt[k] = longTerm[static_cast<size_t>(j)].pocLt;
            rps().DeltaPoc[k] = longTerm[static_cast<size_t>(j)].pocLt - h().PicOrderCntVal;
            rps().UsedByCurrPic[k] = longTerm[static_cast<size_t>(j)].used;
            rps().delta_poc_msb_present_flag[k] = longTerm[static_cast<size_t>(j)].msb;
        }
        rps().NumLongTermPics = static_cast<uint8_t>(n);
        rps().NumEntries = static_cast<uint8_t>(i + n);
    }

    // Slot i holds a picture; nullopt leaves it free.
    void setTable(const std::vector<std::optional<int32_t>> &slots) {
        for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
            ctx->picSlots[i] = HevcPicSlot{-1, 0, 0};
        }
        for (size_t i = 0; i < slots.size(); ++i) {
            if (slots[i]) {
                ctx->picSlots[i] = HevcPicSlot{*slots[i], 1, 0};
            }
        }
    }

    // The whole table, one entry per slot, in table order; every free slot
    // must hold the count -1.
    std::vector<std::optional<int32_t>> table() {
        std::vector<std::optional<int32_t>> out;
        for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
            const HevcPicSlot &slot = ctx->picSlots[i];
            if (slot.inUse != 0) {
                out.emplace_back(slot.PicOrderCntVal);
            } else {
                EXPECT_EQ(slot.PicOrderCntVal, -1) << "free slot " << i;
                out.emplace_back(std::nullopt);
            }
        }
        while (!out.empty() && !out.back()) {
            out.pop_back();
        }
        return out;
    }

    int32_t update(std::string *printed = nullptr) {
        ::testing::internal::CaptureStdout();
        const int32_t rc = ZQPS_updatePicSlots(nullptr, ctx->picSlots, &ctx->sliceHeader, sequence);
        std::fflush(stdout);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (printed != nullptr) {
            *printed = out;
        } else {
            EXPECT_EQ(out, "");
        }
        return rc;
    }

    // Slot index of a long-term lookup, -1 for none.
    int longTermSlot(int32_t value, uint8_t msb) {
        const HevcPicSlot *slot =
            ZQPS_findLongTermPic(ctx->picSlots, &ctx->sliceHeader, value, msb);
        return slot == nullptr ? -1 : static_cast<int>(slot - ctx->picSlots);
    }
};

using Table = std::vector<std::optional<int32_t>>;
constexpr std::nullopt_t kFree = std::nullopt;

const std::string kOverflowLine =
    "[HevcParser]" + kColon + "worning: current pic buffer overflower, the buffer size is: 20\n";

void fillTable(std::vector<std::optional<int32_t>> *slots, int32_t firstPoc) {
    for (int32_t i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        slots->emplace_back(firstPoc + i);
    }
}

// ---- reset, allocation and marking ----

TEST_F(PicTableTest, IdrAndBlaEmptyAFullTableAndTakeSlotZero) {
    for (uint8_t type = kBlaWLp; type <= kIdrNLp; ++type) {
        SCOPED_TRACE(static_cast<int>(type));
        Table full;
        fillTable(&full, 100);
        setTable(full);
        picture(type, type == kBlaWLp ? 5 : 0, kI);
        setRps({{-1, true}}, {}); // ignored: nothing survives the reset
        EXPECT_EQ(update(), HEVCPARSER_OK);
        EXPECT_EQ(table(), (Table{type == kBlaWLp ? 5 : 0}));
    }
}

TEST_F(PicTableTest, CraKeepsOnlyWhatItsRpsNames) {
    // Empty RPS: the CRA takes the first free slot, then frees all others.
    setTable({4, kFree, 6, 7});
    picture(kCra, 8, kI);
    setRps({}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{kFree, 8}));

    // An RPS that names earlier pictures (for its leading pictures) keeps them.
    setTable({4, kFree, 6, 7});
    picture(kCra, 8, kI);
    setRps({{-2, false}, {-4, false}}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{4, 8, 6}));
}

TEST_F(PicTableTest, EntriesUnusedByTheCurrentPictureKeepTheirPicture) {
    setTable({5, 6, 7});
    picture(kTrailR, 8, kP);
    setRps({{-1, true}, {-2, false}}, {{+1, false}});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{kFree, 6, 7, 8})); // 5 freed after 8 took its slot

    // The picture kept for later pictures is never looked up: without 6 the
    // slice still finds all it uses.
    setTable({7});
    picture(kTrailR, 8, kP);
    h().num_ref_idx_l0_active = 3;
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{7, 8}));
}

TEST_F(PicTableTest, LongTermEntriesKeepPicturesByFullCountOrLowBits) {
    struct Case {
        uint8_t log2Lsb;
        bool msb;
        Table kept;
    };
    // Candidates 3, 19, -13 and 35 share their 4 low bits; with 5 bits only
    // 3 and 35 do.
    const Case cases[] = {
        {4, false, {3, 19, -13, 35, kFree, 40}},
        {4, true, {3, kFree, kFree, kFree, kFree, 40}},
        {5, false, {3, kFree, kFree, 35, kFree, 40}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.log2Lsb) + (c.msb ? " msb" : " lsb"));
        // The slice names an SPS other than 0.
        ctx->spsTable[5].log2_max_pic_order_cnt_lsb = c.log2Lsb;
        h().sps = &ctx->spsTable[5];
        setTable({3, 19, -13, 35, 8});
        picture(kTrailR, 40, kI);
        setRps({}, {}, {{3, false, c.msb}});
        EXPECT_EQ(update(), HEVCPARSER_OK);
        EXPECT_EQ(table(), c.kept);
    }
}

TEST_F(PicTableTest, FullTableWarnsAndStillMarks) {
    Table full;
    fillTable(&full, 0); // counts 0 to 19
    setTable(full);
    picture(kTrailR, 20, kP);
    setRps({{-1, true}}, {});
    std::string printed;
    EXPECT_EQ(update(&printed), HEVCPARSER_OK); // 19 is present
    EXPECT_EQ(printed, kOverflowLine);
    Table onlyLast(19, kFree);
    onlyLast.emplace_back(19);
    EXPECT_EQ(table(), onlyLast); // no slot for 20; marking freed all but 19

    // The next picture refers to the one that was never stored.
    picture(kTrailR, 21, kP);
    setRps({{-1, true}, {-2, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_ERR_REF_MISSING);
}

TEST_F(PicTableTest, MarkingSkipsOnlyTheCurrentPicturesOwnSlot) {
    // An older picture with the current count (of an earlier coded video
    // sequence) is not the current picture: unless the RPS names it, it goes.
    sequence = 1;
    setTable({5, kFree, 4});
    picture(kTrailR, 5, kP);
    setRps({{-1, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{kFree, 5, 4}));

    // With a full table the current picture has no slot, so nothing is
    // spared: the older 5 cannot stand in for it later.
    Table full;
    fillTable(&full, 0);
    setTable(full);
    std::string printed;
    EXPECT_EQ(update(&printed), HEVCPARSER_OK);
    EXPECT_EQ(printed, kOverflowLine);
    EXPECT_EQ(table(), (Table{kFree, kFree, kFree, kFree, 4}));
    picture(kTrailR, 6, kP);
    setRps({{-1, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_ERR_REF_MISSING);
}

// Within one coded video sequence a count is taken once: a picture whose
// count a picture of its own sequence in the table has is refused before it
// touches the table; a picture of an earlier sequence with that count is not
// in its way.
TEST_F(PicTableTest, ACountIsTakenOncePerSequence) {
    setTable({3, 5, 4});
    picture(kTrailR, 5, kP);
    setRps({{-1, true}}, {});
    std::string printed;
    EXPECT_EQ(update(&printed), ZQPS_ERR_DUPLICATE_POC);
    EXPECT_EQ(printed, "[HevcParser]" + kColon +
                           "duplicate picture order count 5 in the coded video sequence\n");
    EXPECT_EQ(table(), (Table{3, 5, 4}));
    sequence = 1;
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{kFree, kFree, 4, 5}));
}

TEST_F(PicTableTest, CountMinusOneIsAPictureLikeAnyOther) {
    // A stream that starts with a CRA has negative counts. A picture with
    // count -1 is freed by the marking when the RPS drops it ...
    setTable({-3, -1});
    picture(kTrailR, 2, kP);
    setRps({{-5, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{-3, kFree, 2}));

    // ... is found behind a free slot (which also holds -1) ...
    setTable({kFree, -1});
    picture(kTrailR, 0, kP);
    setRps({{-1, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{0, -1}));

    // ... and is missing when only free slots hold -1.
    setTable({kFree, 3});
    picture(kTrailR, 0, kP);
    setRps({{-1, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_ERR_REF_MISSING);

    // As the current picture it takes a slot and survives its own marking.
    setTable({-2});
    picture(kTrailR, -1, kP);
    setRps({{-1, true}}, {});
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{-2, -1}));
}

TEST_F(PicTableTest, LaterSliceSegmentsLeaveTheTableAndOnlyIndependentPAndBAreChecked) {
    struct Case {
        uint8_t first;
        uint8_t dependent;
        uint8_t sliceType;
        int32_t rc;
    };
    // The RPS refers to 7, which is not stored.
    const Case cases[] = {
        {1, 0, kP, HEVCPARSER_ERR_REF_MISSING},
        {0, 0, kP, HEVCPARSER_ERR_REF_MISSING},
        {0, 0, kB, HEVCPARSER_ERR_REF_MISSING},
        {0, 1, kP, HEVCPARSER_OK},
        {0, 0, kI, HEVCPARSER_OK},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + std::to_string(c.dependent) +
                     std::to_string(c.sliceType));
        setTable({6});
        picture(kTrailR, 8, c.sliceType);
        h().first_slice_segment_in_pic_flag = c.first;
        h().dependent_slice_segment_flag = c.dependent;
        setRps({{-1, true}}, {});
        EXPECT_EQ(update(), c.rc);
        // Only a first slice segment allocates (8) and marks (6 goes).
        EXPECT_EQ(table(), c.first != 0 ? (Table{kFree, 8}) : (Table{6}));
    }
}

TEST_F(PicTableTest, LongTermLookupTakesTheFirstMatchAndNeverTheCurrentPicture) {
    setTable({19, -13, 3, 35});
    h().PicOrderCntVal = 40;
    EXPECT_EQ(longTermSlot(3, 0), 0); // 19, -13, 3 and 35 all match; 19 comes first
    EXPECT_EQ(longTermSlot(3, 1), 2);
    EXPECT_EQ(longTermSlot(-13, 1), 1);
    EXPECT_EQ(longTermSlot(4, 0), -1);
    h().PicOrderCntVal = 19; // the current picture, stored in slot 0
    EXPECT_EQ(longTermSlot(3, 0), 1);
    EXPECT_EQ(longTermSlot(19, 1), -1);
    ctx->picSlots[1].inUse = 0;
    ctx->picSlots[1].PicOrderCntVal = -1;
    EXPECT_EQ(longTermSlot(3, 0), 2); // free slots never match
}

TEST_F(PicTableTest, BrokenRecordsNeitherCrashNorShiftOutOfRange) {
    // A failed SPS with an absurd log2_max_pic_order_cnt_lsb: the low bits
    // are the whole count.
    for (uint8_t log2 : {uint8_t{31}, uint8_t{32}, uint8_t{200}}) {
        ctx->spsTable[0].log2_max_pic_order_cnt_lsb = log2;
        setTable({3, 19});
        h().PicOrderCntVal = 40;
        EXPECT_EQ(longTermSlot(19, 0), 1);
        picture(kTrailR, 40, kP);
        setRps({{-21, true}}, {}, {{3, true, false}});
        EXPECT_EQ(update(), HEVCPARSER_OK);
        EXPECT_EQ(table(), (Table{3, 19, 40}));
    }
    // No set at all names no picture and needs none.
    h().CurrStRps = nullptr;
    setTable({3, 19});
    picture(kTrailR, 40, kP);
    EXPECT_EQ(update(), HEVCPARSER_OK);
    EXPECT_EQ(table(), (Table{kFree, kFree, 40}));
}

// ---- reference picture lists ----

class RefPicListsTest : public PicTableTest {
protected:
    int32_t check() { return ZQPS_checkRefPicLists(ctx->picSlots, &ctx->sliceHeader); }
};

TEST_F(RefPicListsTest, ShortListRepeatsCyclically) {
    picture(kTrailR, 8, kP);
    setRps({{-1, true}, {-2, true}}, {});
    h().num_ref_idx_l0_active = 4; // 7, 6, 7, 6
    setTable({7, 6, 8});
    EXPECT_EQ(check(), HEVCPARSER_OK);
    setTable({7, 8});
    EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);
    h().num_ref_idx_l0_active = 1; // 7 only
    EXPECT_EQ(check(), HEVCPARSER_OK);
}

TEST_F(RefPicListsTest, ListOrderOfPAndBSlices) {
    // RefPicListTemp0 (7, 10, 3), RefPicListTemp1 (10, 7, 3); one active
    // entry per list.
    struct Case {
        uint8_t sliceType;
        Table stored;
        int32_t rc;
    };
    const Case cases[] = {
        {kB, {7, 10}, HEVCPARSER_OK},
        {kB, {7, 3}, HEVCPARSER_ERR_REF_MISSING},  // list 1 starts with 10
        {kB, {10, 3}, HEVCPARSER_ERR_REF_MISSING}, // list 0 starts with 7
        {kP, {7, 3}, HEVCPARSER_OK},               // a P slice has no list 1
    };
    for (const Case &c : cases) {
        picture(kTrailR, 8, c.sliceType);
        h().num_ref_idx_l1_active = 1;
        setRps({{-1, true}}, {{+2, true}}, {{3, true, true}});
        setTable(c.stored);
        EXPECT_EQ(check(), c.rc);
    }
    // Three entries per list: every picture is needed.
    picture(kTrailR, 8, kB);
    h().num_ref_idx_l0_active = 3;
    h().num_ref_idx_l1_active = 3;
    setRps({{-1, true}}, {{+2, true}}, {{3, true, true}});
    setTable({7, 10, 3});
    EXPECT_EQ(check(), HEVCPARSER_OK);
    setTable({7, 10, 19}); // 3 is named with its full count
    EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);
}

TEST_F(RefPicListsTest, NothingUsedMeansNothingLookedUp) {
    picture(kTrailR, 8, kP);
    h().num_ref_idx_l0_active = 2;
    setRps({{-1, false}}, {{+1, false}}, {{3, false, true}});
    setTable({});
    EXPECT_EQ(check(), HEVCPARSER_OK);
}

TEST_F(RefPicListsTest, ModificationPicksEntries) {
    picture(kTrailR, 8, kP);
    setRps({{-1, true}, {-2, true}}, {});
    h().num_ref_idx_l0_active = 2;
    h().ref_pic_list_modification_flag_l0 = 1;
    h().list_entry_l0[0] = 1;
    h().list_entry_l0[1] = 1; // 6 twice, 7 never
    setTable({6});
    EXPECT_EQ(check(), HEVCPARSER_OK);
    setTable({7});
    EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);

    // B slice: list 1 modified, list 0 in default order.
    picture(kTrailR, 8, kB);
    setRps({{-1, true}}, {{+1, true}});
    h().ref_pic_list_modification_flag_l1 = 1;
    h().list_entry_l1[0] = 1; // RefPicListTemp1 (9, 7): picks 7
    setTable({7});
    EXPECT_EQ(check(), HEVCPARSER_OK);
}

TEST_F(RefPicListsTest, ListEntryBeyondTheSetIsMissing) {
    // NumPicTotalCurr 3; an entry of 3 fits the 2 bits but names nothing,
    // even with a picture 0 stored.
    for (uint8_t sliceType : {kP, kB}) {
        SCOPED_TRACE(static_cast<int>(sliceType));
        picture(kTrailR, 8, sliceType);
        setRps({{-1, true}, {-2, true}, {-3, true}}, {});
        setTable({0, 7, 6, 5});
        uint8_t &flag = sliceType == kP ? h().ref_pic_list_modification_flag_l0
                                        : h().ref_pic_list_modification_flag_l1;
        uint32_t *entries = sliceType == kP ? h().list_entry_l0 : h().list_entry_l1;
        flag = 1;
        entries[0] = 2;
        EXPECT_EQ(check(), HEVCPARSER_OK);
        entries[0] = 3;
        EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);
        entries[0] = UINT32_MAX;
        EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);
    }
}

TEST_F(RefPicListsTest, LongTermEntriesMatchByTheirOwnRule) {
    // 20 with its full count, the other by its low bits 3 (4-bit LSBs).
    picture(kTrailR, 40, kP);
    h().num_ref_idx_l0_active = 2;
    setRps({}, {}, {{20, true, true}, {3, true, false}});
    struct Case {
        Table stored;
        int32_t rc;
    };
    const Case cases[] = {
        {{19, 20, 40}, HEVCPARSER_OK},
        {{-13, 20, 40}, HEVCPARSER_OK},
        {{4, 19, 40}, HEVCPARSER_ERR_REF_MISSING},  // 4 has the low bits of 20
        {{20, 40, 20}, HEVCPARSER_ERR_REF_MISSING}, // nothing ends in 3
    };
    for (const Case &c : cases) {
        setTable(c.stored);
        EXPECT_EQ(check(), c.rc);
    }
    // The list takes them in slice header order: 20 first.
    h().num_ref_idx_l0_active = 1;
    setTable({20});
    EXPECT_EQ(check(), HEVCPARSER_OK);
    setTable({19});
    EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);

    // The current picture has the wanted low bits itself but never matches.
    picture(kTrailR, 35, kP);
    setRps({}, {}, {{3, true, false}});
    setTable({35});
    EXPECT_EQ(check(), HEVCPARSER_ERR_REF_MISSING);
    setTable({35, 51});
    EXPECT_EQ(check(), HEVCPARSER_OK);
}

} // namespace
