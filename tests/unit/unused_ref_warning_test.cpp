// SPDX-License-Identifier: MIT
// A reference picture of the current picture that the picture table lacks
// while no reference picture list uses it: H.265 8.3.2 does not allow it,
// the library accepts the picture (result 0) with a warning that names the
// missing picture and the conformance flag.
#include <gtest/gtest.h>

#include <vector>

#include "ZqHevcParser.h"
#include "bit_writer.h"
#include "context_driver.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "silenced_stdout.h"
#include "slice_writer.h"
#include "stream_record.h"

namespace zqtest {
namespace {

std::vector<HevcParserReason> reasonsOf(const HevcParserContext *context) {
    std::vector<HevcParserReason> reasons;
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    for (int32_t i = 0; i < count; ++i) {
        HevcParserReason r{};
        HevcParserGetReason(context, static_cast<uint32_t>(i), &r);
        reasons.push_back(r);
    }
    return reasons;
}

// A P picture of count poc whose set (coded in its header) holds deltas,
// every one used, with activeL0 entries in list 0.
Bytes pPicture(uint32_t poc, const std::vector<int> &deltas, uint64_t activeL0) {
    SliceFields slice;
    slice.slice_type = kSliceP;
    slice.slice_pic_order_cnt_lsb = poc;
    slice.short_term_ref_pic_set_sps_flag = false;
    slice.st_ref_pic_set = explicitRps(deltas);
    slice.num_ref_idx_active_override_flag = true;
    slice.num_ref_idx_l0_active_minus1 = activeL0 - 1;
    return packet({sliceNal(kTrailR, slice, SpsFields{}, PpsFields{})});
}

class UnusedRefWarningTest : public ParserTest {
protected:
    // IDR 0, then picture 2 referring to 0: picture 1 never came.
    void SetUp() override {
        ParserTest::SetUp();
        ASSERT_EQ(feed(parameterSetPacket()).rc, HEVCPARSER_OK);
        ASSERT_EQ(feed(packet({sliceNal(kIdrWRadl)})).rc, HEVCPARSER_OK);
        ASSERT_EQ(feed(pPicture(2, {-2}, 1)).rc, HEVCPARSER_OK);
    }
};

TEST_F(UnusedRefWarningTest, AMissingPictureNoListUsesIsAWarningThatNamesIt) {
    // Picture 3: RefPicSetStCurrBefore {2, 1}; list 0 holds 2 only.
    const FeedResult r = feed(pPicture(3, {-1, -2}, 1));
    ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(r.out, "") << "a warning prints nothing";
    EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u) << "a warning alone sets no flag";
    const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].kind, HEVCPARSER_REASON_WARNING);
    EXPECT_EQ(reasons[0].check, HEVCPARSER_CHECK_TOLERATED);
    EXPECT_EQ(reasons[0].result, HEVCPARSER_OK);
    EXPECT_STREQ(reasons[0].element, "PocStCurrBefore");
    EXPECT_EQ(reasons[0].value, 1);
    EXPECT_STREQ(reasons[0].clause, "8.3.2");
}

TEST_F(UnusedRefWarningTest, AMissingPictureAListUsesStaysAFailure) {
    const FeedResult r = feed(pPicture(3, {-1, -2}, 2));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_REF_MISSING);
    for (const HevcParserReason &reason : reasonsOf(ctx)) {
        EXPECT_NE(reason.kind, HEVCPARSER_REASON_WARNING);
    }
}

TEST_F(UnusedRefWarningTest, EveryPictureThereIsNoWarning) {
    const FeedResult r = feed(pPicture(3, {-1}, 1));
    ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
    EXPECT_TRUE(reasonsOf(ctx).empty());
}

// A real stream with picture 2 (access unit 2) taken out: access unit 3 uses
// it and fails; access unit 9 still has it in RefPicSetStCurrBefore, but
// its lists leave it out, so it is accepted with the warning.
TEST(UnusedRefWarningStreamTest, ADroppedPictureALaterSetStillNamesIsAWarning) {
    const std::vector<StreamRecord> streams = projectStreams();
    const StreamRecord *stream = nullptr;
    for (const StreamRecord &s : streams) {
        stream = s.name == "x265-ctu32-mincu16-confwin" ? &s : stream;
    }
    ASSERT_NE(stream, nullptr) << "tests/data/x265-ctu32-mincu16-confwin.hevc";
    ASSERT_GT(stream->units.size(), 9u);
    ContextDriver driver;
    int32_t rc = HEVCPARSER_OK;
    {
        SilencedStdout quiet; // access unit 3 prints its failure
        for (size_t i = 0; i < 9; ++i) {
            if (i != 2) {
                driver.feed(stream->accessUnit(i));
            }
        }
        rc = driver.feed(stream->accessUnit(9));
    }
    ASSERT_EQ(rc, HEVCPARSER_OK);
    EXPECT_EQ(driver.info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u)
        << "a warning alone sets no flag";
    const std::vector<HevcParserReason> reasons = reasonsOf(driver.context);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].kind, HEVCPARSER_REASON_WARNING);
    EXPECT_STREQ(reasons[0].element, "PocStCurrBefore");
    EXPECT_EQ(reasons[0].value, 2);

    // The clean stream gives none.
    ContextDriver clean;
    for (size_t i = 0; i <= 9; ++i) {
        ASSERT_EQ(clean.feed(stream->accessUnit(i)), HEVCPARSER_OK);
        EXPECT_EQ(clean.info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
    }
}

} // namespace
} // namespace zqtest
