// SPDX-License-Identifier: MIT
// The reasons a call leaves for the host (HevcParserGetReason) and the
// message sink: what each holds, in which order, and that a sink receives
// exactly what would have gone to standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqHevcParser.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace zqtest {
namespace {

// Feeds small hand-built packets to the parser and checks the records it leaves about them. The
// fixture first stores a sound VPS, SPS and PPS, so a test packet may hold just the unit that
// matters. A test then takes the records either by asking the context after the call, through
// reasonsOf, or by registering collect, which fills a SinkLog while the call runs. Joining the
// messages of either list must give the text that feed captured from standard output, which ties
// both routes to what is printed. Records read from the context belong to the latest feed, so they
// are read before the next one.
constexpr uint32_t kAudNut = 35;

// The call with a null record asks for the count alone. A negative count, which a null context
// gives, becomes an empty vector instead of a huge size. Each later read must return that same
// count, so reading a record does not use it up.
std::vector<HevcParserReason> reasonsOf(const HevcParserContext *context) {
    const int32_t count = HevcParserGetReason(context, 0, nullptr);
    std::vector<HevcParserReason> reasons(count < 0 ? 0 : static_cast<size_t>(count));
    for (size_t i = 0; i < reasons.size(); ++i) {
        EXPECT_EQ(HevcParserGetReason(context, static_cast<uint32_t>(i), &reasons[i]), count);
    }
    return reasons;
}

// Everything a sink received, in order.
struct SinkLog {
    std::vector<HevcParserReason> reasons;
};

// The user pointer has to be the SinkLog handed over at registration, since the cast is unchecked.
// The record is copied, so the log does not depend on the pointer after the callback returns.
void collect(void *user, const HevcParserReason *reason) {
    static_cast<SinkLog *>(user)->reasons.push_back(*reason);
}

// Nothing is put between the messages: each must carry its own line end, or the joined text would
// not equal the captured output.
std::string messagesOf(const std::vector<HevcParserReason> &reasons) {
    std::string text;
    for (const HevcParserReason &r : reasons) {
        text += r.message;
    }
    return text;
}

// Which part of the reason a case checks; "" for a string that must be
// empty.
struct ReasonCase {
    const char *name;
    Bytes packet;   // fed after a sound VPS, SPS and PPS
    int32_t result; // of the call
    int32_t check;  // of its failure
    const char *element;
    // When false, minimum and maximum are not compared and stand as 0 in the table.
    bool hasRange;
    int64_t value, minimum, maximum;
    const char *clause;
    int32_t nalIndex, nalType, nalOffset, parameterSetId;
};

class ReasonsTest : public ParserTest {
protected:
    // The base SetUp runs first because feed needs its context. A failed ASSERT here makes
    // GoogleTest skip the test body, so no test runs without the stored sets.
    void SetUp() override {
        ParserTest::SetUp();
        ASSERT_EQ(feed(parameterSetPacket()).rc, HEVCPARSER_OK);
    }
};

TEST_F(ReasonsTest, ASoundPacketLeavesNoReason) {
    EXPECT_EQ(feed(packet({sliceNal(kIdrWRadl)})).rc, HEVCPARSER_OK);
    EXPECT_EQ(HevcParserGetReason(ctx, 0, nullptr), 0);
    // A null context yields an error code, not a count of 0, so callers must test the sign before
    // using the result as a size.
    EXPECT_EQ(HevcParserGetReason(nullptr, 0, nullptr), HEVCPARSER_ERR_SPS_NAL);
}

TEST_F(ReasonsTest, TheLastReasonIsTheFailureWithItsElementRangeAndPlace) {
    PpsFields badQp;
    badQp.init_qp_minus26 = 40;
    SliceFields namesPps7;
    namesPps7.slice_pic_parameter_set_id = 7;
    const Bytes aud = nalUnit(kAudNut, Bytes{0x50});
    const Bytes pps = ppsNal(badQp);
    // The result is the code of the whole call, while check names the narrower test that failed.
    // In the second case parameterSetId is 7, the PPS the slice asked for and not one that is
    // stored. In the third the unit header is written with 2 for the temporal id plus 1, hence the
    // value 1, and -1 says that no parameter set is involved.
    const ReasonCase cases[] = {
        // 4-byte start codes: the PPS header stands at 4, behind an AUD of
        // 3 bytes and its start code at 11.
        {"pps_value", packet({aud, pps}), HEVCPARSER_ERR_PPS_NAL, HEVCPARSER_ERR_PPS_VALUE,
         "init_qp_minus26", true, 40, -26, 25, "7.4.3.3.1", 1, 34, 11, 0},
        {"pps_missing", packet({sliceNal(kIdrWRadl, namesPps7)}), HEVCPARSER_ERR_SLICE_NAL, -21,
         "slice_pic_parameter_set_id", false, 7, 0, 0, "7.4.2.4.2", 0, 19, 4, 7},
        {"header", packet({nalUnit(kAudNut, Bytes{0x50}, 2)}), HEVCPARSER_ERR_SLICE_VALUE, -22,
         "TemporalId", false, 1, 0, 0, "7.4.2.2", 0, 35, 4, -1},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        // The sets from SetUp are fed again after reopen(), so each case starts from the same
        // stored sets, whatever the case before it did.
        ASSERT_EQ(feed(parameterSetPacket()).rc, HEVCPARSER_OK);
        const FeedResult r = feed(c.packet);
        ASSERT_EQ(r.rc, c.result);
        const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
        // Has to be an ASSERT: back() on an empty vector is undefined.
        ASSERT_FALSE(reasons.empty());
        const HevcParserReason &last = reasons.back();
        EXPECT_EQ(last.kind, HEVCPARSER_REASON_FAILURE);
        EXPECT_EQ(last.result, c.result);
        EXPECT_EQ(last.check, c.check);
        EXPECT_STREQ(last.element, c.element);
        EXPECT_EQ(last.value, c.value);
        EXPECT_EQ((last.fields & HEVCPARSER_REASON_HAS_RANGE) != 0, c.hasRange);
        if (c.hasRange) {
            EXPECT_EQ(last.minimum, c.minimum);
            EXPECT_EQ(last.maximum, c.maximum);
        }
        EXPECT_STREQ(last.clause, c.clause);
        EXPECT_EQ(last.nalIndex, c.nalIndex);
        EXPECT_EQ(last.nalType, c.nalType);
        EXPECT_EQ(last.nalOffset, c.nalOffset);
        EXPECT_EQ(last.parameterSetId, c.parameterSetId);
        EXPECT_EQ(std::string(last.message), parseErrorLine(c.result));
        // The text says it all in ASCII, and the messages are what was printed.
        EXPECT_NE(std::string(last.text).find(c.element), std::string::npos) << last.text;
        // The cast matters where char is signed: a byte of 0x80 or more would be negative there
        // and pass the comparison.
        for (const char *p = last.text; *p != '\0'; ++p) {
            EXPECT_LT(static_cast<unsigned char>(*p), 0x80u) << last.text;
        }
        EXPECT_EQ(messagesOf(reasons), r.out);
    }
}

TEST_F(ReasonsTest, TheRangeTextReadsAsTheCheckerShowsIt) {
    PpsFields badQp;
    badQp.init_qp_minus26 = 40;
    ASSERT_EQ(feed(packet({ppsNal(badQp)})).rc, HEVCPARSER_ERR_PPS_NAL);
    const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_STREQ(reasons[0].text, "init_qp_minus26 = 40, allowed -26..25 (7.4.3.3.1); PPS 0, NAL "
                                  "unit 0 (PPS_NUT, 34) at offset 4");
}

TEST_F(ReasonsTest, AMessageOfNoFailureIsANote) {
    // An empty unit (two start codes in a row) is said and skipped.
    const Bytes twoStartCodes = concat({Bytes{0, 0, 1, 0, 0, 1}, nalUnit(kAudNut, Bytes{0x50})});
    const FeedResult r = feed(twoStartCodes);
    ASSERT_EQ(r.rc, HEVCPARSER_OK);
    const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_EQ(reasons[0].kind, HEVCPARSER_REASON_NOTE);
    EXPECT_EQ(reasons[0].result, HEVCPARSER_OK);
    EXPECT_EQ(reasons[0].nalIndex, 0);
    EXPECT_EQ(messagesOf(reasons), r.out);
}

TEST_F(ReasonsTest, NoStartCodeHasItsReasonBeforeAnyUnit) {
    const FeedResult r = feed(Bytes{1, 2, 3});
    ASSERT_EQ(r.rc, HEVCPARSER_ERR_NO_START_CODE);
    const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
    ASSERT_EQ(reasons.size(), 2u); // the library's two messages
    EXPECT_EQ(reasons[1].result, HEVCPARSER_ERR_NO_START_CODE);
    // The bytes 1, 2, 3 hold no start code, so there is no unit to point at, and -1 marks index
    // and offset as absent.
    EXPECT_EQ(reasons[1].nalIndex, -1);
    EXPECT_EQ(reasons[1].nalOffset, -1);
    EXPECT_EQ(messagesOf(reasons), r.out);
}

TEST_F(ReasonsTest, ASecondPictureNamesTheUnitWhereItBegan) {
    const Bytes idr = sliceNal(kIdrWRadl);
    SliceFields next;
    next.slice_pic_order_cnt_lsb = 1;
    next.slice_type = kSliceP;
    const Bytes trail = sliceNal(kTrailR, next);
    ASSERT_EQ(feed(packet({idr, trail})).rc, HEVCPARSER_ERR_MULTI_FRAME);
    const std::vector<HevcParserReason> reasons = reasonsOf(ctx);
    ASSERT_FALSE(reasons.empty());
    const HevcParserReason &last = reasons.back();
    EXPECT_EQ(last.check, HEVCPARSER_ERR_MULTI_FRAME);
    EXPECT_EQ(last.nalIndex, 1);
    // Start code of 4 bytes, the IDR unit, then another 4-byte start code: the offset is that of
    // the second unit's header, not of its start code.
    EXPECT_EQ(last.nalOffset, static_cast<int32_t>(4 + idr.size() + 4));
    EXPECT_EQ(last.nalType, static_cast<int32_t>(kTrailR));
}

TEST_F(ReasonsTest, ASinkGetsEveryReasonAndStandardOutputNothing) {
    PpsFields badQp;
    badQp.init_qp_minus26 = -30;
    SliceFields namesPps7;
    namesPps7.slice_pic_parameter_set_id = 7;
    const Bytes packets[] = {packet({ppsNal(badQp)}), packet({sliceNal(kIdrWRadl, namesPps7)}),
                             Bytes{9, 9},
                             concat({Bytes{0, 0, 1, 0, 0, 1}, nalUnit(kAudNut, Bytes{0x50})})};
    // The same packets without a sink, for what they print.
    std::vector<FeedResult> printed;
    for (const Bytes &p : packets) {
        printed.push_back(feed(p));
    }
    SinkLog log;
    ASSERT_EQ(HevcParserSetMessageSink(ctx, collect, &log), HEVCPARSER_OK);
    for (size_t i = 0; i < std::size(packets); ++i) {
        // The log grows over calls, whereas the context holds the reasons of the latest one;
        // without clearing, the sizes would differ from the second packet on.
        log.reasons.clear();
        const FeedResult r = feed(packets[i]);
        EXPECT_EQ(r.rc, printed[i].rc);
        EXPECT_EQ(r.out, "") << "packet " << i;
        EXPECT_EQ(messagesOf(log.reasons), printed[i].out) << "packet " << i;
        const std::vector<HevcParserReason> kept = reasonsOf(ctx);
        ASSERT_EQ(kept.size(), log.reasons.size());
        for (size_t k = 0; k < kept.size(); ++k) {
            EXPECT_STREQ(kept[k].text, log.reasons[k].text);
            EXPECT_EQ(kept[k].result, log.reasons[k].result);
        }
    }
    // Without the sink again, the library prints.
    ASSERT_EQ(HevcParserSetMessageSink(ctx, nullptr, nullptr), HEVCPARSER_OK);
    EXPECT_EQ(feed(packets[0]).out, printed[0].out);
    EXPECT_EQ(HevcParserSetMessageSink(nullptr, collect, &log), HEVCPARSER_ERR_SPS_NAL);
}

TEST_F(ReasonsTest, ManyMessagesKeepTheFailureLast) {
    // Empty units, each one message, then a failing PPS.
    Bytes many;
    // Each 3-byte start code is followed directly by another, the last one by the 4-byte code of
    // the PPS, so 3 * HEVCPARSER_MAX_REASONS units are empty. With the failure that makes one more
    // message than that.
    for (int i = 0; i < 3 * HEVCPARSER_MAX_REASONS; ++i) {
        many = concat({many, Bytes{0, 0, 1}});
    }
    PpsFields badQp;
    badQp.init_qp_minus26 = 40;
    many = concat({many, Bytes{0, 0, 0, 1}, ppsNal(badQp)});
    SinkLog log;
    ASSERT_EQ(HevcParserSetMessageSink(ctx, collect, &log), HEVCPARSER_OK);
    ASSERT_EQ(feed(many).rc, HEVCPARSER_ERR_PPS_NAL);
    EXPECT_EQ(log.reasons.size(), 3u * HEVCPARSER_MAX_REASONS + 1u); // the sink misses none
    const std::vector<HevcParserReason> kept = reasonsOf(ctx);
    // The context stops at its limit although three times as many notes came first, yet the
    // failure, which arrived last, must still hold the final place.
    ASSERT_EQ(kept.size(), static_cast<size_t>(HEVCPARSER_MAX_REASONS));
    EXPECT_STREQ(kept.back().element, "init_qp_minus26");
}

} // namespace
} // namespace zqtest
