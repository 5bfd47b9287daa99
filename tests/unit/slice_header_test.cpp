// SPDX-License-Identifier: MIT
// Slice segment header: address, slice type, picture order count, the
// syntax elements between them, parameter set resolution, dependent slice
// segments, header extension and byte alignment.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

// Writes slice segment headers from chosen field values, parses them and compares what the parser
// leaves in the context's sliceHeader. A test edits h.sps and h.pps, calls load() to store the
// parameter sets, then calls parse() and reads the result through hdr(). Edits to the sets have to
// come before load(), because the sets decide which elements a header contains. The sliceHeader
// lives on between calls, and several tests rely on this to show which fields a later slice
// overwrites and which it leaves alone. The last tests feed whole packets and check the caller's
// info as well.
class SliceHeaderTest : public ParserTest {
protected:
    void load() { ASSERT_EQ(h.load(driver), HEVCPARSER_OK); }
    int32_t parse(uint32_t type, const SliceFields &f, uint32_t temporalId = 0) {
        return h.parse(ctx, type, f, temporalId);
    }
    // Parses with standard output captured; the text goes to *out.
    int32_t parseCaptured(uint32_t type, const SliceFields &f, std::string *out) {
        ::testing::internal::CaptureStdout();
        const int32_t rc = parse(type, f);
        // Text still waiting in the stdio buffer has to reach the capture before it is read back.
        std::fflush(stdout);
        *out = ::testing::internal::GetCapturedStdout();
        return rc;
    }
    // Returns a reference into the context, not a copy: values needed after the next parse have to
    // be saved first.
    HevcSliceHeader &hdr() { return ctx->sliceHeader; }

    SliceHarness h;
};

SliceFields pSlice() {
    SliceFields f;
    f.slice_type = kSliceP;
    return f;
}

SliceFields bSlice() {
    SliceFields f;
    f.slice_type = kSliceB;
    return f;
}

// ---------------------------------------------------------------------------
// slice_segment_address

struct AddressCase {
    const char *name;
    uint64_t width, height;
    bool first;
    uint32_t address;
    int32_t rc;
    // Expected width of the address field for this picture size. It is checked for a first segment
    // too, although such a segment carries no address.
    uint32_t bits;
};

// Ceil(Log2(n)), the bit count of u(v) indices, over the whole 32-bit range.
TEST(CeilLog2, BitsOfIndicesIntoNEntries) {
    // Five entries have indices 0 to 4 and need 3 bits, while four entries need 2. Zero or one
    // entry needs no bits. 2147483649 is 2^31 + 1, so its last index needs all 32 bits.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0},
        {1, 0},
        {2, 1},
        {3, 2},
        {4, 2},
        {5, 3},
        {510, 9},
        {2147483648u, 31},
        {2147483649u, 32},
        {UINT32_MAX, 32},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ZQPS_ceilLog2(c.first), c.second) << c.first;
    }
}

// The picture size in CTBs is rounded up in both directions: 1920x1080 with 64x64 CTBs is 30 x 17
// = 510, so 509 is the last address and 9 bits hold it. 416x240 gives 7 x 4 = 28 CTBs and 5 bits.
// The field can hold values past the picture, such as 510 and 511, so the width alone does not
// bound the address. Address 0 belongs to the first segment and is refused in a later one.
TEST_F(SliceHeaderTest, SliceSegmentAddressBitsAndRange) {
    const AddressCase cases[] = {
        {"1080p CTB 64, 510 CTBs, 9 bits", 1920, 1080, false, 509, HEVCPARSER_OK, 9},
        {"1080p, address 510 is past the picture", 1920, 1080, false, 510,
         HEVCPARSER_ERR_SLICE_VALUE, 9},
        {"1080p, address 511", 1920, 1080, false, 511, HEVCPARSER_ERR_SLICE_VALUE, 9},
        {"1080p, address 0 of a later segment", 1920, 1080, false, 0, HEVCPARSER_ERR_SLICE_VALUE,
         9},
        {"1080p, first segment reads no address", 1920, 1080, true, 0, HEVCPARSER_OK, 9},
        {"416x240, 28 CTBs, 5 bits", 416, 240, false, 27, HEVCPARSER_OK, 5},
        {"416x240, address 28", 416, 240, false, 28, HEVCPARSER_ERR_SLICE_VALUE, 5},
        {"one CTB: 0 bits, address 0 refused", 64, 64, false, 0, HEVCPARSER_ERR_SLICE_VALUE, 0},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes back to the default sets, then changes the size. The context is not reopened here,
        // so load() has to replace the SPS stored for the case before.
        h = SliceHarness{};
        h.sps.pic_width_in_luma_samples = c.width;
        h.sps.pic_height_in_luma_samples = c.height;
        load();
        EXPECT_EQ(sliceAddressBits(h.sps), c.bits);
        SliceFields f;
        f.first_slice_segment_in_pic_flag = c.first;
        f.slice_segment_address = c.address;
        f.slice_qp_delta = 3; // behind the address: shows it was read with the right width
        ASSERT_EQ(parse(kTrailR, f), c.rc);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_EQ(hdr().slice_segment_address, c.address);
            EXPECT_EQ(hdr().SliceAddrRs, c.address);
            // 26 + 3. An address read one bit too short or too long would shift the delta and
            // change this value.
            EXPECT_EQ(hdr().SliceQpY, 29);
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

// ---------------------------------------------------------------------------
// slice_type

struct SliceTypeCase {
    uint32_t nalType;
    uint64_t sliceType;
    int32_t rc;
};

// CRA, IDR and BLA pictures are intra pictures, so P and B slices are refused there, while TRAIL
// and RASL slices may be of either type. The last case has a value past the three slice types and
// is refused although its NAL unit type allows them all.
TEST_F(SliceHeaderTest, SliceTypeAgainstNalUnitType) {
    load();
    const SliceTypeCase cases[] = {
        {kCraNut, kSliceP, HEVCPARSER_ERR_SLICE_VALUE},
        {kCraNut, kSliceI, HEVCPARSER_OK},
        {kIdrWRadl, kSliceB, HEVCPARSER_ERR_SLICE_VALUE},
        {kIdrNLp, kSliceI, HEVCPARSER_OK},
        {kBlaWLp, kSliceP, HEVCPARSER_ERR_SLICE_VALUE},
        {kBlaNLp, kSliceI, HEVCPARSER_OK},
        {kTrailR, kSliceP, HEVCPARSER_OK},
        {kTrailN, kSliceB, HEVCPARSER_OK},
        {kRaslN, kSliceB, HEVCPARSER_OK},
        {kTrailR, 3, HEVCPARSER_ERR_SLICE_VALUE},
    };
    for (const SliceTypeCase &c : cases) {
        SCOPED_TRACE("nal type " + std::to_string(c.nalType) + " slice type " +
                     std::to_string(c.sliceType));
        SliceFields f;
        f.slice_type = c.sliceType;
        // Set for every case, but it becomes a bit in the header of the CRA, IDR and BLA types
        // only. A parser that expected it in a TRAIL slice would read the following elements one
        // bit off.
        f.no_output_of_prior_pics_flag = true;
        EXPECT_EQ(parse(c.nalType, f), c.rc);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_EQ(hdr().slice_type, c.sliceType);
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

// Both slices go through one context. After the TRAIL slice the field still holds the CRA's 1, so
// code that reads it has to look at the NAL unit type first.
TEST_F(SliceHeaderTest, NoOutputOfPriorPicsFlagOnlyForIrapTypes) {
    load();
    SliceFields f;
    f.no_output_of_prior_pics_flag = true;
    ASSERT_EQ(parse(kCraNut, f), HEVCPARSER_OK);
    EXPECT_EQ(hdr().no_output_of_prior_pics_flag, 1);
    // A TRAIL picture carries no such flag and leaves the field alone.
    ASSERT_EQ(parse(kTrailR, f), HEVCPARSER_OK);
    EXPECT_EQ(hdr().no_output_of_prior_pics_flag, 1);
    EXPECT_TRUE(h.readWholeHeader());
}

// ---------------------------------------------------------------------------
// Picture order count, MaxPicOrderCntLsb 16

struct PocStep {
    uint32_t nalType;
    uint32_t temporalId;
    uint32_t lsb;
    int32_t poc;
    int32_t prevAfter; // prevTid0PicOrderCntVal afterwards
};

// The steps of a case share one context, and each expected count depends on the steps before it.
struct PocCase {
    const char *name;
    std::vector<PocStep> steps;
};

// The parser picks the upper part of the count so that it lies near the previous TemporalId 0
// picture. With 16 lsb values, an lsb lower by 8 or more means a wrap forward: after 14, lsb 1
// gives 16 + 1 = 17. An lsb higher by more than 8 means a step back: after 17, whose lsb is 1, lsb
// 14 gives 14. The two limits differ at exactly 8: from 0 to lsb 8 there is no wrap, from 8 to lsb
// 0 there is one, giving 16.
TEST_F(SliceHeaderTest, PicOrderCntDerivation) {
    // For negative counts the previous lsb is the low four bits: -4 has lsb 12 and upper part -16,
    // so lsb 7 gives -9. In the TemporalId 1 case the last step tells the two behaviours apart:
    // measured from 8, lsb 1 gives 1, but measured from 15 it would give 17. In the BLA case, lsb
    // 5 after 15 would give 21 without the restart.
    const PocCase cases[] = {
        {"wrap forward and back",
         {{kIdrWRadl, 0, 0, 0, 0},
          {kTrailR, 0, 6, 6, 6},
          {kTrailR, 0, 12, 12, 12},
          {kTrailR, 0, 14, 14, 14},
          {kTrailR, 0, 1, 17, 17},
          {kTrailR, 0, 14, 14, 14}}},
        {"a CRA that starts the stream goes negative",
         {{kCraNut, 0, 12, -4, -4}, {kTrailR, 0, 13, -3, -3}}},
        {"negative previous counts",
         {{kCraNut, 0, 12, -4, -4},
          {kTrailR, 0, 7, -9, -9},
          {kTrailR, 0, 3, -13, -13},
          {kTrailR, 0, 12, -20, -20}}},
        {"half the range: back is a wrap, forward is not",
         {{kIdrWRadl, 0, 0, 0, 0}, {kTrailR, 0, 8, 8, 8}, {kTrailR, 0, 0, 16, 16}}},
        {"TemporalId 1 does not move the previous picture",
         {{kIdrWRadl, 0, 0, 0, 0},
          {kTrailR, 0, 8, 8, 8},
          {kTrailN, 1, 15, 15, 8},
          {kTrailR, 0, 1, 1, 1}}},
        {"RASL with TemporalId 0 moves it",
         {{kCraNut, 0, 8, 8, 8}, {kRaslN, 0, 15, 15, 15}, {kTrailR, 0, 1, 17, 17}}},
        {"BLA restarts the count",
         {{kIdrWRadl, 0, 0, 0, 0},
          {kTrailR, 0, 8, 8, 8},
          {kTrailR, 0, 15, 15, 15},
          {kBlaWLp, 0, 5, 5, 5},
          {kTrailR, 0, 6, 6, 6}}},
        {"IDR resets to 0",
         {{kIdrNLp, 0, 0, 0, 0},
          {kTrailR, 0, 6, 6, 6},
          {kTrailR, 0, 12, 12, 12},
          {kIdrWRadl, 0, 0, 0, 0},
          {kTrailR, 0, 3, 3, 3}}},
    };
    for (const PocCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own starting point. If the first case's last count, 14, were still
        // there, the CRA with lsb 12 would give 12 instead of -4.
        reopen();
        // The lsb has 0 + 4 bits, which makes 16 values. The setting has to be in place before
        // load() stores the SPS.
        h.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
        load();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const PocStep &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            SliceFields f;
            f.slice_pic_order_cnt_lsb = s.lsb;
            ASSERT_EQ(parse(s.nalType, f, s.temporalId), HEVCPARSER_OK);
            EXPECT_EQ(hdr().PicOrderCntVal, s.poc);
            // Checked apart from the count itself, since a picture with a higher TemporalId gets a
            // count of its own but must not become the reference for the next one.
            EXPECT_EQ(hdr().prevTid0PicOrderCntVal, s.prevAfter);
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
}

// Three slices follow each other in one context, so that the IDR and the BLA each find values of
// an earlier slice in the header. The reference set has to be emptied for both of them, while
// other fields may keep old values.
TEST_F(SliceHeaderTest, IdrAndBlaUseTheEmptyHeaderSet) {
    load();
    SliceFields f = pSlice();
    f.slice_pic_order_cnt_lsb = 9;
    f.slice_temporal_mvp_enabled_flag = true;
    ASSERT_EQ(parse(kTrailR, f), HEVCPARSER_OK);
    // The pointer leads to the header's own set even when the slice names one from the SPS, so
    // emptying it later does not touch the SPS table.
    ASSERT_EQ(hdr().CurrStRps, &hdr().sliceStRps); // a copy of SPS set 0
    EXPECT_EQ(hdr().sliceStRps.DeltaPoc[0], ctx->spsTable[0].st_ref_pic_set[0].DeltaPoc[0]);
    EXPECT_EQ(hdr().slice_temporal_mvp_enabled_flag, 1);

    // IDR: nothing read, the lsb and set index of the slice before are kept.
    ASSERT_EQ(parse(kIdrWRadl, SliceFields{}), HEVCPARSER_OK);
    EXPECT_EQ(hdr().CurrStRps, &hdr().sliceStRps);
    EXPECT_EQ(hdr().sliceStRps.NumEntries, 0);
    // Unlike the lsb, this flag is cleared although an IDR header does not carry it; otherwise the
    // 1 of the slice before would still stand.
    EXPECT_EQ(hdr().slice_temporal_mvp_enabled_flag, 0);
    EXPECT_EQ(hdr().slice_pic_order_cnt_lsb, 9);
    EXPECT_EQ(hdr().short_term_ref_pic_set_sps_flag, 1);
    EXPECT_TRUE(h.readWholeHeader());

    // BLA whose header codes a set of its own: the set is parsed, then emptied.
    SliceFields bla;
    bla.slice_pic_order_cnt_lsb = 5;
    bla.short_term_ref_pic_set_sps_flag = false;
    // Two negative entries and one positive one, so each of the counts checked below would be
    // nonzero if the parsed set were left as it is.
    bla.st_ref_pic_set = explicitRps({-1, -2, 1});
    ASSERT_EQ(parse(kBlaWRadl, bla), HEVCPARSER_OK);
    EXPECT_EQ(hdr().CurrStRps, &hdr().sliceStRps);
    EXPECT_EQ(hdr().sliceStRps.NumEntries, 0);
    EXPECT_EQ(hdr().sliceStRps.NumNegativePics, 0);
    EXPECT_EQ(hdr().sliceStRps.NumPositivePics, 0);
    EXPECT_EQ(hdr().sliceStRps.NumDeltaPocs, 0);
    EXPECT_EQ(hdr().PicOrderCntVal, 5);
    // The coded set still has to be read to its last bit, although its content is dropped: the
    // elements behind it follow directly.
    EXPECT_TRUE(h.readWholeHeader());
}

// ---------------------------------------------------------------------------
// The elements between the picture order count and the QP

struct SyntaxCase {
    // setup runs before the parameter sets are loaded and may change both the sets and the slice.
    // check sees the header after a successful parse.
    const char *name;
    std::function<void(SliceHarness &, SliceFields &)> setup;
    std::function<void(const HevcSliceHeader &)> check;
};

// Each case switches on one element, or shows that it is absent or inferred, and looks at the
// stored value. The shared checks after it then prove that the elements behind it were still read
// from the right bits.
TEST_F(SliceHeaderTest, OptionalElementsAreReadWhereTheParameterSetsSay) {
    const SyntaxCase cases[] = {
        {"two extra slice header bits",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.num_extra_slice_header_bits = 2;
             // The reserved bits stand in front of slice_type, so a parser that did not skip both
             // of them would get a wrong slice type.
             f.slice_reserved_flag = {true, true};
             f.slice_type = kSliceP;
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.slice_type, kSliceP); }},
        {"pic_output_flag present",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.output_flag_present_flag = true;
             f.pic_output_flag = false;
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.pic_output_flag, 0); }},
        {"pic_output_flag absent is 1",
         [](SliceHarness &, SliceFields &f) { f.pic_output_flag = false; },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.pic_output_flag, 1); }},
        {"colour_plane_id behind pic_output_flag",
         [](SliceHarness &s, SliceFields &f) {
             s.sps.chroma_format_idc = 3;
             s.sps.separate_colour_plane_flag = true;
             s.pps.output_flag_present_flag = true;
             // The plane id has no stored value to compare here. The lsb of 77 right behind its
             // two bits shows that they were skipped.
             f.colour_plane_id = 2;
             f.slice_pic_order_cnt_lsb = 77;
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.slice_pic_order_cnt_lsb, 77); }},
        {"both SAO flags in a 4:2:2 stream",
         [](SliceHarness &s, SliceFields &f) {
             s.sps.chroma_format_idc = 2;
             s.sps.sample_adaptive_offset_enabled_flag = true;
             f.slice_sao_luma_flag = false;
             f.slice_sao_chroma_flag = true;
         },
         [](const HevcSliceHeader &r) {
             EXPECT_EQ(r.slice_sao_luma_flag, 0);
             EXPECT_EQ(r.slice_sao_chroma_flag, 1);
         }},
        {"no chroma SAO flag in a monochrome stream",
         [](SliceHarness &s, SliceFields &f) {
             s.sps.chroma_format_idc = 0;
             s.sps.sample_adaptive_offset_enabled_flag = true;
             f.slice_sao_luma_flag = true;
             f.slice_sao_chroma_flag = true; // not written
         },
         [](const HevcSliceHeader &r) {
             EXPECT_EQ(r.slice_sao_luma_flag, 1);
             EXPECT_EQ(r.slice_sao_chroma_flag, 0);
         }},
        {"no chroma SAO flag with separate colour planes",
         [](SliceHarness &s, SliceFields &f) {
             // With separate planes each colour plane is coded like a monochrome picture, so the
             // chroma flag is absent even though chroma_format_idc is 3.
             s.sps.chroma_format_idc = 3;
             s.sps.separate_colour_plane_flag = true;
             s.sps.sample_adaptive_offset_enabled_flag = true;
             f.colour_plane_id = 1;
             f.slice_sao_chroma_flag = true; // not written
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.slice_sao_chroma_flag, 0); }},
        {"cabac_init_flag in a P slice",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.cabac_init_present_flag = true;
             f.slice_type = kSliceP;
             f.cabac_init_flag = true;
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.cabac_init_flag, 1); }},
        {"no cabac_init_flag in an I slice",
         [](SliceHarness &s, SliceFields &) { s.pps.cabac_init_present_flag = true; },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.cabac_init_flag, 0); }},
        {"collocated_ref_idx of a P slice with three pictures",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceP;
             f.slice_temporal_mvp_enabled_flag = true;
             f.num_ref_idx_active_override_flag = true;
             // Two plus one makes three active pictures, so index 2 below is the last one allowed.
             f.num_ref_idx_l0_active_minus1 = 2;
             f.collocated_ref_idx = 2;
         },
         [](const HevcSliceHeader &r) {
             // A P slice has only list 0, so the flag is not coded and has to be inferred as 1.
             EXPECT_EQ(r.collocated_from_l0_flag, 1);
             EXPECT_EQ(r.collocated_ref_idx, 2);
         }},
        {"collocated from list 1 of a B slice",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceB;
             f.slice_temporal_mvp_enabled_flag = true;
             f.num_ref_idx_active_override_flag = true;
             f.num_ref_idx_l1_active_minus1 = 1;
             f.collocated_from_l0_flag = false;
             f.collocated_ref_idx = 1;
         },
         [](const HevcSliceHeader &r) {
             EXPECT_EQ(r.collocated_from_l0_flag, 0);
             EXPECT_EQ(r.collocated_ref_idx, 1);
         }},
        {"no collocated_ref_idx with one picture",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceP;
             f.slice_temporal_mvp_enabled_flag = true;
         },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.collocated_ref_idx, 0); }},
        {"mvd_l1_zero_flag and MaxNumMergeCand 1",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceB;
             f.mvd_l1_zero_flag = true;
             // The element is coded as a distance from five: 5 - 4 = 1 candidate. The next case
             // leaves it at 0 and gets 5.
             f.five_minus_max_num_merge_cand = 4;
         },
         [](const HevcSliceHeader &r) {
             EXPECT_EQ(r.mvd_l1_zero_flag, 1);
             EXPECT_EQ(r.MaxNumMergeCand, 1);
         }},
        {"MaxNumMergeCand 5", [](SliceHarness &, SliceFields &f) { f.slice_type = kSliceP; },
         [](const HevcSliceHeader &r) { EXPECT_EQ(r.MaxNumMergeCand, 5); }},
        {"header extension of length 0",
         [](SliceHarness &s, SliceFields &) {
             s.pps.slice_segment_header_extension_present_flag = true;
         },
         [](const HevcSliceHeader &) {}},
        {"header extension of 3 bytes",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             // The parser has to step over these bytes by their coded length, whatever they
             // contain.
             f.slice_segment_header_extension_data_byte = {0xFF, 0x00, 0xFF};
             // Slice data behind the header makes the end of the header differ from the end of the
             // unit.
             f.slice_data = {0x12, 0x34};
         },
         [](const HevcSliceHeader &) {}},
    };
    for (const SyntaxCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change the SPS and the PPS, so both the context and the harness start afresh;
        // otherwise an element switched on by one case would still be present in the next.
        reopen();
        h = SliceHarness{};
        SliceFields f;
        f.slice_qp_delta = -7; // read behind every case: the bits before it line up
        // setup has to run before load(), which sends the sets it has changed.
        c.setup(h, f);
        load();
        ASSERT_EQ(parse(kTrailR, f), HEVCPARSER_OK);
        c.check(hdr());
        // 26 - 7.
        EXPECT_EQ(hdr().SliceQpY, 19);
        EXPECT_TRUE(h.readWholeHeader());
    }
}

struct ActiveCountCase {
    const char *name;
    uint64_t sliceType;
    bool override;
    uint64_t l0Minus1, l1Minus1;
    int32_t rc;
    // Expected counts, not minus1 values. They are not compared when the header is refused.
    uint8_t l0, l1;
};

// Without an override the counts come from the PPS, 3 + 1 = 4 and 2 + 1 = 3. A P slice gets 0 for
// list 1, even when the case sets an l1 value, because only B slices code one. The highest count
// accepted is 15, coded as 14; a coded 15 is refused in either list.
TEST_F(SliceHeaderTest, ActiveReferenceCounts) {
    h.pps.num_ref_idx_l0_default_active_minus1 = 3;
    h.pps.num_ref_idx_l1_default_active_minus1 = 2;
    load();
    const ActiveCountCase cases[] = {
        {"P, PPS default", kSliceP, false, 0, 0, HEVCPARSER_OK, 4, 0},
        {"B, PPS defaults", kSliceB, false, 0, 0, HEVCPARSER_OK, 4, 3},
        {"P override 15", kSliceP, true, 14, 9, HEVCPARSER_OK, 15, 0},
        {"B override", kSliceB, true, 1, 14, HEVCPARSER_OK, 2, 15},
        {"l0 16 refused", kSliceP, true, 15, 0, HEVCPARSER_ERR_SLICE_VALUE, 0, 0},
        {"l1 16 refused", kSliceB, true, 0, 15, HEVCPARSER_ERR_SLICE_VALUE, 0, 0},
    };
    for (const ActiveCountCase &c : cases) {
        SCOPED_TRACE(c.name);
        SliceFields f;
        f.slice_type = c.sliceType;
        f.num_ref_idx_active_override_flag = c.override;
        f.num_ref_idx_l0_active_minus1 = c.l0Minus1;
        f.num_ref_idx_l1_active_minus1 = c.l1Minus1;
        ASSERT_EQ(parse(kTrailR, f), c.rc);
        if (c.rc == HEVCPARSER_OK) {
            EXPECT_EQ(hdr().num_ref_idx_active_override_flag, c.override ? 1 : 0);
            EXPECT_EQ(hdr().num_ref_idx_l0_active, c.l0);
            EXPECT_EQ(hdr().num_ref_idx_l1_active, c.l1);
            EXPECT_TRUE(h.readWholeHeader());
        }
    }
    // An I slice leaves the counts alone.
    SliceFields b = bSlice();
    b.num_ref_idx_active_override_flag = true;
    b.num_ref_idx_l0_active_minus1 = 1;
    b.num_ref_idx_l1_active_minus1 = 14;
    ASSERT_EQ(parse(kTrailR, b), HEVCPARSER_OK);
    ASSERT_EQ(parse(kTrailR, SliceFields{}), HEVCPARSER_OK);
    EXPECT_EQ(hdr().num_ref_idx_l0_active, 2);
    EXPECT_EQ(hdr().num_ref_idx_l1_active, 15);
}

struct RefusalCase {
    const char *name;
    std::function<void(SliceHarness &, SliceFields &)> setup;
    // The SPS parser may refuse (and still store) an SPS with a CTB size
    // outside H.265's range; the slice is refused either way.
    bool spsMayFail = false;
};

// Each case puts one value outside its limit and expects the same error with nothing printed. The
// silence matters: a missing parameter set gives the same error code but prints a message, so
// empty output shows that the value itself was refused.
TEST_F(SliceHeaderTest, OutOfRangeElementsRefuseTheHeader) {
    const RefusalCase cases[] = {
        {"slice_pic_parameter_set_id 64",
         [](SliceHarness &, SliceFields &f) { f.slice_pic_parameter_set_id = 64; }},
        {"five_minus_max_num_merge_cand 5",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceP;
             f.five_minus_max_num_merge_cand = 5;
         }},
        {"header extension longer than the unit",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             // The header announces ten bytes, but only two are written.
             f.slice_segment_header_extension_length = 10;
             f.slice_segment_header_extension_data_byte = {1, 2};
         }},
        {"header extension length with the top bit set",
         [](SliceHarness &s, SliceFields &f) {
             s.pps.slice_segment_header_extension_present_flag = true;
             // As a signed 32-bit number this is -2, which would pass a signed comparison with the
             // bytes that remain.
             f.slice_segment_header_extension_length = 0xFFFFFFFEu;
         }},
        {"a P slice without a picture to refer to (NumPicTotalCurr 0)",
         [](SliceHarness &, SliceFields &f) {
             f.slice_type = kSliceP;
             f.short_term_ref_pic_set_sps_flag = false;
             // Both pictures are in the set, but neither is marked as used by the current one, so
             // the list for the P slice would have nothing to hold.
             f.st_ref_pic_set = explicitRps({-1, -2}, {false, false});
         }},
        {"collocated_ref_idx 2 of two active pictures",
         [](SliceHarness &s, SliceFields &f) {
             s.sps.sps_temporal_mvp_enabled_flag = true;
             f.slice_type = kSliceP;
             f.slice_temporal_mvp_enabled_flag = true;
             f.num_ref_idx_active_override_flag = true;
             // Two active pictures have indices 0 and 1, so 2 is the first value out of range.
             f.num_ref_idx_l0_active_minus1 = 1;
             f.collocated_ref_idx = 2;
         }},
        {"slice_beta_offset_div2 7",
         [](SliceHarness &s, SliceFields &f) {
             // Both PPS flags are needed before a slice can carry its own deblocking offsets;
             // without them the 7 would never be written. The allowed range is -6 to 6.
             s.pps.deblocking_filter_control_present_flag = true;
             s.pps.deblocking_filter_override_enabled_flag = true;
             f.deblocking_filter_override_flag = true;
             f.slice_beta_offset_div2 = 7;
         }},
        {"delta_poc_msb_cycle_lt above 2^(32 - log2_max_pic_order_cnt_lsb)",
         [](SliceHarness &s, SliceFields &f) {
             s.sps.long_term_ref_pics_present_flag = true;
             s.sps.log2_max_pic_order_cnt_lsb_minus4 = 12; // 16 bits: cycles up to 65536
             LongTermFields lt;
             lt.delta_poc_msb_present_flag = true;
             // With 12 + 4 = 16 lsb bits the limit is 2^(32 - 16) = 65536, so this is the first
             // value above it.
             lt.delta_poc_msb_cycle_lt = 65537;
             f.lt_pics = {lt};
         }},
        {"CtbLog2SizeY 3",
         [](SliceHarness &s, SliceFields &) {
             // A difference of 0 leaves the CTB at the size of the smallest coding block, 8x8,
             // which is below the 16x16 that H.265 requires.
             s.sps.log2_diff_max_min_luma_coding_block_size = 0;
             s.sps.log2_diff_max_min_luma_transform_block_size = 1;
             s.sps.max_transform_hierarchy_depth_inter = 0;
             s.sps.max_transform_hierarchy_depth_intra = 0;
         },
         true},
        {"CtbLog2SizeY 7",
         [](SliceHarness &s, SliceFields &) {
             s.sps.pic_width_in_luma_samples = 512;
             s.sps.pic_height_in_luma_samples = 256;
             // 3 + 4 = 7 makes 128x128 CTBs, one step above the largest size, 64x64.
             s.sps.log2_diff_max_min_luma_coding_block_size = 4;
         },
         true},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        h = SliceHarness{};
        SliceFields f;
        c.setup(h, f);
        if (c.spsMayFail) {
            // One unit per packet, so that a refused SPS does not keep the PPS out.
            feed(packet({vpsNal(h.vps)}));
            feed(packet({spsNal(h.sps)}));
            feed(packet({ppsNal(h.pps)}));
            // The results of the three feeds are not checked, so these lines make sure that the
            // sets were stored. Without them the slice could be refused for a missing set, and the
            // CTB size would not be tested.
            ASSERT_EQ(ctx->ppsTable[0].valid, 1);
            ASSERT_EQ(ctx->spsTable[0].valid, 1);
        } else {
            load();
        }
        std::string out;
        EXPECT_EQ(parseCaptured(kTrailR, f, &out), HEVCPARSER_ERR_SLICE_VALUE);
        EXPECT_EQ(out, "");
    }
}

// The end of the header: byte_alignment( ) is a 1 bit and zero bits to the
// byte's end (7.3.2.12), and the header lies inside its unit.
TEST_F(SliceHeaderTest, TheHeaderEndsWithItsByteAlignmentInsideTheUnit) {
    // Without this flag or tiles, a slice header has no entry points.
    h.pps.entropy_coding_sync_enabled_flag = true; // entry points make a long header
    load();
    SliceFields f;
    f.entry_point_offset_minus1 = {100, 200, 300};
    BitWriter w;
    writeSliceHeader(w, kTrailR, f, h.sps, h.pps);
    const Bytes header = w.data(); // behind its last element: 1, then zeros
    // The position of alignment_bit_equal_to_one: the last 1 bit of the
    // header, with zero bits behind it in its byte.
    size_t lastOne = header.size() * 8 - 1;
    // Walks back from the last bit, counting bits from the top of each byte. The alignment's 1 bit
    // always exists, so the loop ends.
    while (((header[lastOne / 8] >> (7 - lastOne % 8)) & 1) == 0) {
        --lastOne;
    }
    // At least one zero bit has to follow the alignment's 1 bit. Otherwise the third case would
    // flip the same bit as the second and test nothing new.
    ASSERT_NE(lastOne % 8, 7u);
    const auto flip = [&](size_t bit) {
        Bytes b = header;
        // Bit 0 is the top bit of the first byte: bit 10 lies in byte 1 under the mask 0x80 >> 2 =
        // 0x20.
        b[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
        return b;
    };
    struct Case {
        const char *name;
        Bytes rbsp;
        int32_t rc;
    };
    const Case cases[] = {
        {"as written", header, HEVCPARSER_OK},
        {"alignment_bit_equal_to_one 0", flip(lastOne), HEVCPARSER_ERR_SLICE_VALUE},
        {"a 1 among the zero bits", flip(header.size() * 8 - 1), HEVCPARSER_ERR_SLICE_VALUE},
        {"cut inside the header", Bytes(header.begin(), header.begin() + 4),
         HEVCPARSER_ERR_SLICE_VALUE},
        {"without its last byte", Bytes(header.begin(), header.end() - 1),
         HEVCPARSER_ERR_SLICE_VALUE},
    };
    for (const Case &c : cases) {
        HevcBitReader reader{};
        // The altered bytes go straight to the parser, since the harness would write a well-formed
        // header again.
        EXPECT_EQ(parseSliceRbsp(ctx, kTrailR, 0, c.rbsp, &reader), c.rc) << c.name;
    }
}

// ---------------------------------------------------------------------------
// Parameter sets named by the slice

TEST_F(SliceHeaderTest, MissingParameterSetsArePrintedAndRefused) {
    const std::string tag = "[HevcParser]" + kColon;
    load();
    std::string out;
    SliceFields f;
    // 5 is a legal id, but no PPS with it was sent. The missing set is printed here, while the
    // out-of-range id 64 in the test above is refused silently.
    f.slice_pic_parameter_set_id = 5;
    EXPECT_EQ(parseCaptured(kTrailR, f, &out), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(out, tag + "valid of pps error, the pps id is: 5\n");

    // A VPS slot that is not valid (a stream cannot undo one; the table can).
    ctx->vpsTable[0].valid = 0;
    EXPECT_EQ(parseCaptured(kTrailR, SliceFields{}, &out), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(out, tag + "valid of vps error, the vps id is: 0\n");
}

// A PPS that reports an error still fills its slot and counts as valid, so a slice can name it.
// The lookup then has to fail at the SPS, not at the PPS.
TEST_F(SliceHeaderTest, AStoredFailedPpsWithoutItsSpsIsRefused) {
    // The PPS arrives before its SPS: it fails, is stored, and names SPS 0.
    h.pps.pps_seq_parameter_set_id = 0;
    Bytes units = packet({vpsNal(h.vps), ppsNal(h.pps)});
    EXPECT_EQ(feed(units).rc, HEVCPARSER_ERR_PPS_NAL);
    std::string out;
    EXPECT_EQ(parseCaptured(kTrailR, SliceFields{}, &out), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(out, "[HevcParser]" + kColon + "valid of sps error, the sps id is: 0\n");
}

// SPS ids run from 0 to 15, so 16 can never name a stored set. The id reaches the slice through a
// stored PPS and has to be checked there, before it is used as an index.
TEST_F(SliceHeaderTest, AStoredFailedPpsNamingSpsSixteenCountsAsMissingSps) {
    // Valid sets are loaded first, so the id 16 in PPS 7 is the one thing wrong.
    load();
    PpsFields bad = h.pps;
    bad.pps_pic_parameter_set_id = 7;
    bad.pps_seq_parameter_set_id = 16;
    EXPECT_EQ(feed(packet({ppsNal(bad)})).rc, HEVCPARSER_ERR_PPS_NAL);
    ASSERT_EQ(ctx->ppsTable[7].valid, 1);
    SliceFields f;
    f.slice_pic_parameter_set_id = 7;
    std::string out;
    EXPECT_EQ(parseCaptured(kTrailR, f, &out), HEVCPARSER_ERR_SLICE_VALUE);
    EXPECT_EQ(out, "[HevcParser]" + kColon + "valid of sps error, the sps id is: 16\n");
}

// ---------------------------------------------------------------------------
// Dependent slice segments

TEST_F(SliceHeaderTest, DependentSegmentInheritsAndReadsOnlyItsEntryPoints) {
    h.pps.dependent_slice_segments_enabled_flag = true;
    h.pps.tiles_enabled_flag = true;
    // Two columns and two rows make four tiles, so a slice can have up to three entry points.
    h.pps.num_tile_columns_minus1 = 1;
    h.pps.num_tile_rows_minus1 = 1;
    h.pps.deblocking_filter_control_present_flag = true;
    h.pps.deblocking_filter_override_enabled_flag = true;
    load();

    SliceFields indep = pSlice();
    indep.slice_pic_order_cnt_lsb = 5;
    indep.slice_qp_delta = 4;
    indep.deblocking_filter_override_flag = true;
    indep.slice_beta_offset_div2 = -3;
    indep.entry_point_offset_minus1 = {99};
    ASSERT_EQ(parse(kTrailR, indep), HEVCPARSER_OK);
    // Kept for comparison: the dependent segment has to go on using the same set, not a new one.
    const HevcStRps *rps = hdr().CurrStRps;

    SliceFields dep;
    dep.first_slice_segment_in_pic_flag = false;
    dep.dependent_slice_segment_flag = true;
    dep.slice_segment_address = 14;
    // Each offset is written with 3 + 1 = 4 bits. The last one, 15, is the largest that fits, and
    // the stored value is one more, 16.
    dep.offset_len_minus1 = 3;
    dep.entry_point_offset_minus1 = {7, 9, 15};
    ASSERT_EQ(parse(kTrailR, dep), HEVCPARSER_OK);
    EXPECT_TRUE(h.readWholeHeader());
    EXPECT_EQ(hdr().dependent_slice_segment_flag, 1);
    EXPECT_EQ(hdr().slice_segment_address, 14u);
    // The two addresses part here: slice_segment_address is the segment's own 14, while
    // SliceAddrRs stays at 0, where the slice began.
    EXPECT_EQ(hdr().SliceAddrRs, 0u);
    EXPECT_EQ(hdr().slice_type, kSliceP);
    EXPECT_EQ(hdr().PicOrderCntVal, 5);
    EXPECT_EQ(hdr().CurrStRps, rps);
    EXPECT_EQ(hdr().SliceQpY, 30);
    EXPECT_EQ(hdr().slice_beta_offset_div2, -3);
    // The three offsets replace the single one of the first segment; entry points are not
    // inherited.
    EXPECT_EQ(hdr().num_entry_point_offsets, 3u);
    EXPECT_EQ(hdr().offset_len, 4u);
    EXPECT_EQ(hdr().entry_point_offset[0], 8u);
    EXPECT_EQ(hdr().entry_point_offset[1], 10u);
    EXPECT_EQ(hdr().entry_point_offset[2], 16u);

    // A later independent segment of the picture sets SliceAddrRs again.
    SliceFields next = pSlice();
    next.first_slice_segment_in_pic_flag = false;
    next.slice_segment_address = 20;
    ASSERT_EQ(parse(kTrailR, next), HEVCPARSER_OK);
    EXPECT_EQ(hdr().dependent_slice_segment_flag, 0);
    EXPECT_EQ(hdr().SliceAddrRs, 20u);
}

// ---------------------------------------------------------------------------
// Through HevcParserOneFrame

TEST_F(SliceHeaderTest, AFailedHeaderReportsWhatTheHeaderHolds) {
    h.sps.log2_max_pic_order_cnt_lsb_minus4 = 0;
    load();
    // Values the parser would not write for this slice, so that a field left untouched shows up.
    info.slice_type = 7;
    info.reserved = 9;
    SliceFields f;
    f.slice_pic_order_cnt_lsb = 12;
    // 26 + 30 = 56 is above the highest QP, 51. The delta comes after the slice type and the lsb,
    // so both are already parsed when the header fails.
    f.slice_qp_delta = 30; // SliceQpY 56
    const FeedResult r = feed(packet({sliceNal(kCraNut, f, h.sps, h.pps)}));
    EXPECT_EQ(r.rc, HEVCPARSER_ERR_SLICE_NAL);
    EXPECT_EQ(info.slice_type, kSliceI);
    EXPECT_EQ(info.reserved, 0u); // written 0 with slice_type
    // With 4 lsb bits, 12 is more than 8 above the starting count 0, so the result is 12 - 16 =
    // -4.
    EXPECT_EQ(info.PicOrderCntVal, -4);
}

// Parsing an SPS makes it current, so after this packet the second one is. The slice names SPS 0
// through its PPS, and its header has to switch the current SPS back.
TEST_F(SliceHeaderTest, ASuccessfulHeaderMakesItsSpsCurrent) {
    SpsFields second = h.sps;
    second.sps_seq_parameter_set_id = 1;
    ASSERT_EQ(feed(packet({vpsNal(h.vps), spsNal(h.sps), ppsNal(h.pps), spsNal(second)})).rc,
              HEVCPARSER_OK);
    ASSERT_EQ(ctx->currentSps, &ctx->spsTable[1]);
    const FeedResult r = feed(packet({sliceNal(kIdrWRadl, SliceFields{}, h.sps, h.pps)}));
    ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
    EXPECT_EQ(ctx->currentSps, &ctx->spsTable[0]);
    EXPECT_EQ(info.slice_type, kSliceI);
    EXPECT_EQ(info.PicOrderCntVal, 0);
}

TEST_F(SliceHeaderTest, ReservedIsWrittenZeroWithEverySliceSegmentOnly) {
    load();
    // A nonzero mark: the packet with just a VPS has to leave it, the slice has to clear it.
    info.reserved = 9;
    ASSERT_EQ(feed(packet({vpsNal(h.vps)})).rc, HEVCPARSER_OK);
    EXPECT_EQ(info.reserved, 9u); // no slice segment in the packet
    ASSERT_EQ(feed(packet({sliceNal(kIdrWRadl, SliceFields{}, h.sps, h.pps)})).rc, HEVCPARSER_OK);
    EXPECT_EQ(info.reserved, 0u);
}

} // namespace
