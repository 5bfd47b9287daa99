// SPDX-License-Identifier: MIT
// Picture tracking through whole packets: one picture per packet, the
// multi-slice flag, and reference pictures that must still be stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace {

using namespace zqtest;

const std::string kNotFirstLine =
    "[HevcParse]: the first slice for the current frame is not the real first slice of the "
    "frame \n";
const std::string kSecondPictureLine =
    "[HevcParse]:more then one frame streams in current zqpacket \n";
const std::string kBoundaryLine =
    "[HevcParse]:more than one Frame data in current zqpacak stream \n";

class PictureSequenceTest : public ParserTest {
protected:
    void SetUp() override {
        ParserTest::SetUp();
        pps.dependent_slice_segments_enabled_flag = true;
        const FeedResult r = feed(parameterSetPacket({}, sps, pps));
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    }

    Bytes slice(uint32_t nalUnitType, const SliceFields &f) {
        return sliceNal(nalUnitType, f, sps, pps);
    }

    Bytes idr() { return slice(kIdrWRadl, SliceFields{}); }

    // An independent P slice segment of picture poc (below 128, so lsb = poc)
    // with its own set, every entry used; all of them in list 0.
    SliceFields pSlice(uint32_t poc, const std::vector<int> &deltas) {
        SliceFields f;
        f.slice_type = kSliceP;
        f.slice_pic_order_cnt_lsb = poc;
        f.short_term_ref_pic_set_sps_flag = false;
        f.st_ref_pic_set = explicitRps(deltas);
        f.num_ref_idx_active_override_flag = true;
        f.num_ref_idx_l0_active_minus1 = deltas.size() - 1;
        return f;
    }

    // A later slice segment of the same picture.
    static SliceFields later(SliceFields f, uint32_t address, bool dependent = false) {
        f.first_slice_segment_in_pic_flag = false;
        f.slice_segment_address = address;
        f.dependent_slice_segment_flag = dependent;
        return f;
    }

    std::vector<int32_t> storedPocs() const {
        std::vector<int32_t> pocs;
        for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
            if (ctx->picSlots[i].inUse != 0) {
                pocs.push_back(ctx->picSlots[i].PicOrderCntVal);
            }
        }
        return pocs;
    }

    SpsFields sps;
    PpsFields pps;
};

TEST_F(PictureSequenceTest, MultiSliceFlagFollowsThePictureOfThePacket) {
    FeedResult r = feed(packet({idr()}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(info.flags, 0u);

    // Independent, independent, dependent.
    const SliceFields first = pSlice(1, {-1});
    r = feed(packet({slice(kTrailR, first), slice(kTrailR, later(first, 9)),
                     slice(kTrailR, later(first, 18, true))}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(info.flags, HEVCPARSER_FLAG_MULTI_SLICE);
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0, 1}));

    r = feed(packet({slice(kTrailR, pSlice(2, {-1}))}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(info.flags, 0u);
}

TEST_F(PictureSequenceTest, LaterSliceSegmentsAreCheckedButLeaveTheTable) {
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    ASSERT_EQ(feed(packet({slice(kTrailR, pSlice(1, {-1}))})).rc, HEVCPARSER_OK);

    // The second segment drops 0 from its set; only the first segment marks.
    const SliceFields first = pSlice(2, {-1, -2});
    FeedResult r = feed(packet({slice(kTrailR, first), slice(kTrailR, later(pSlice(2, {-1}), 9))}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0, 1, 2}));
    r = feed(packet({slice(kTrailR, pSlice(3, {-1, -3}))}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out; // 2 and 0
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0, 2, 3}));

    // A later segment that needs a picture the first segment's marking freed.
    const SliceFields fourth = pSlice(4, {-1});
    r = feed(packet({slice(kTrailR, fourth), slice(kTrailR, later(pSlice(4, {-4}), 9))}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_REF_MISSING);
    EXPECT_EQ(r.out, parseErrorLine(HEVCPARSER_ERR_REF_MISSING));
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{4, 3}));
}

// The picture's PPS sent again between its slice segments: the same content
// passes, other content (7.4.3.3.1: a PPS active for a picture keeps its
// content) fails at the slice segment behind it, with its reason.
TEST_F(PictureSequenceTest, ThePpsOfAPictureMayNotChangeBetweenItsSliceSegments) {
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    const SliceFields first = pSlice(1, {-1});
    FeedResult r =
        feed(packet({slice(kTrailR, first), ppsNal(pps), slice(kTrailR, later(first, 9))}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;

    PpsFields other = pps;
    other.init_qp_minus26 = 3;
    const SliceFields second = pSlice(2, {-1});
    r = feed(packet({slice(kTrailR, second), ppsNal(other), slice(kTrailR, later(second, 9))}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_NAL);
    EXPECT_EQ(r.out, "[HevcParse]:the PPS 0 changed within the picture\n" +
                         parseErrorLine(HEVCPARSER_ERR_SLICE_NAL));
    HevcParserReason why{};
    ASSERT_EQ(HevcParserGetReason(ctx, 1, &why), 2);
    EXPECT_EQ(why.check, HEVCPARSER_CHECK_SET_CHANGED);
    EXPECT_EQ(why.nalIndex, 2);
    EXPECT_STREQ(why.element, "slice_pic_parameter_set_id");
}

TEST_F(PictureSequenceTest, MissingReferenceEndsThePacketButTheTableChangesStay) {
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    ASSERT_EQ(feed(packet({slice(kTrailR, pSlice(1, {-1}))})).rc, HEVCPARSER_OK);
    ASSERT_EQ(feed(packet({slice(kTrailR, pSlice(2, {-1}))})).rc, HEVCPARSER_OK);

    // 0 left the table with picture 2's marking. The unit behind the failing
    // one would be refused (-13) if it were read.
    FeedResult r = feed(packet({slice(kTrailR, pSlice(3, {-1, -3})), nalUnit(32, vpsRbsp(), 2)}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_REF_MISSING);
    EXPECT_EQ(r.out, parseErrorLine(HEVCPARSER_ERR_REF_MISSING));
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{3, 2}));

    // I slices are not checked, whatever their set names; an IDR empties the
    // table.
    SliceFields intra = pSlice(4, {-4});
    intra.slice_type = kSliceI;
    r = feed(packet({slice(kTrailR, intra)}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{4}));
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0}));
}

TEST_F(PictureSequenceTest, PacketMustStartAtTheFirstSliceSegmentOfAPicture) {
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    const SliceFields first = pSlice(1, {-1});
    for (bool dependent : {false, true}) {
        const FeedResult r = feed(packet({slice(kTrailR, later(first, 9, dependent))}));
        EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_NAL);
        EXPECT_EQ(r.out, kNotFirstLine + kBoundaryLine + parseErrorLine(HEVCPARSER_ERR_SLICE_NAL));
        EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0}));
    }
    // Parameter sets may come first.
    const FeedResult r = feed(packet({ppsNal(pps), slice(kTrailR, first)}));
    EXPECT_EQ(r.rc, HEVCPARSER_OK) << r.out;
}

TEST_F(PictureSequenceTest, SecondPictureInAPacketIsRefused) {
    ASSERT_EQ(feed(packet({idr()})).rc, HEVCPARSER_OK);
    const SliceFields first = pSlice(1, {-1});
    const FeedResult r = feed(packet({slice(kTrailR, first), slice(kTrailR, later(first, 9)),
                                      slice(kTrailR, pSlice(2, {-1})), nalUnit(32, vpsRbsp(), 2)}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_MULTI_FRAME);
    EXPECT_EQ(r.out,
              kSecondPictureLine + kBoundaryLine + parseErrorLine(HEVCPARSER_ERR_MULTI_FRAME));
    EXPECT_EQ(info.flags, HEVCPARSER_FLAG_MULTI_SLICE); // set by the first picture's second segment
    // The first picture stays stored; the refused one never was.
    EXPECT_EQ(storedPocs(), (std::vector<int32_t>{0, 1}));
}

} // namespace

namespace {

// The order of the pictures that follow an IRAP picture (7.4.3.2, 8.1):
// leading pictures (RADL, RASL) come before the trailing ones in decoding
// order and below the IRAP picture's count, trailing ones above it, RASL
// pictures before the RADL pictures in output order, and only the leading
// pictures that the IRAP type allows. Intra pictures, so that the order
// rules alone decide; the last picture of each case gets the result given.
struct OrderCase {
    const char *name;
    std::vector<std::pair<uint32_t, uint32_t>> pictures; // nal_unit_type, slice_pic_order_cnt_lsb
    int32_t lastRc;
};

TEST_F(PictureSequenceTest, PicturesFollowTheirIrapPictureInOrder) {
    const OrderCase cases[] = {
        {"CRA, RASL, RADL, RADL, trailing",
         {{kCraNut, 8}, {kRaslN, 5}, {kRadlN, 6}, {kRadlR, 7}, {kTrailR, 9}},
         HEVCPARSER_OK},
        {"IDR_W_RADL, RADL, trailing",
         {{kIdrWRadl, 0}, {kRadlR, 255}, {kTrailR, 1}},
         HEVCPARSER_OK},
        {"a leading picture after a trailing one",
         {{kCraNut, 8}, {kTrailR, 9}, {kRadlR, 7}},
         HEVCPARSER_ERR_SLICE_NAL},
        {"a leading picture above its IRAP picture",
         {{kCraNut, 8}, {kRadlR, 9}},
         HEVCPARSER_ERR_SLICE_NAL},
        {"a trailing picture below its IRAP picture",
         {{kCraNut, 8}, {kTrailR, 7}},
         HEVCPARSER_ERR_SLICE_NAL},
        {"a RASL picture behind a RADL one in output order",
         {{kCraNut, 8}, {kRadlN, 5}, {kRaslN, 6}},
         HEVCPARSER_ERR_SLICE_NAL},
        {"a RASL picture of an IDR picture",
         {{kIdrWRadl, 0}, {kRaslR, 254}},
         HEVCPARSER_ERR_SLICE_NAL},
        {"a RADL picture of IDR_N_LP", {{kIdrNLp, 0}, {kRadlR, 255}}, HEVCPARSER_ERR_SLICE_NAL},
        {"a RASL picture of BLA_W_RADL", {{kBlaWRadl, 8}, {kRaslR, 6}}, HEVCPARSER_ERR_SLICE_NAL},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        ASSERT_EQ(feed(parameterSetPacket({}, sps, pps)).rc, HEVCPARSER_OK);
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            SliceFields f;
            f.slice_pic_order_cnt_lsb = c.pictures[i].second;
            f.short_term_ref_pic_set_sps_flag = false;
            f.st_ref_pic_set = explicitRps({});
            const FeedResult r = feed(packet({slice(c.pictures[i].first, f)}));
            const int32_t want = i + 1 == c.pictures.size() ? c.lastRc : HEVCPARSER_OK;
            EXPECT_EQ(r.rc, want) << "picture " << i << ": " << r.out;
        }
    }
}

} // namespace
