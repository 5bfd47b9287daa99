// SPDX-License-Identifier: MIT
// The reason of a refused slice segment header as the host reads it
// (HevcParserGetReason): the check's code, the element with its indices, the
// value read and the range allowed (derived where H.265 derives it), the
// clause. One case of each kind of check: a plain range, a derived range,
// indexed elements, a rule, and the header's end.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/result.h"
#include "parser_fixture.h"
#include "slice_writer.h"

using namespace zqtest;

namespace {

// Writes slice segment headers that break one check at a time, feeds them to the parser and
// compares the reason it reports with the one expected. A case starts from a valid set of
// parameter sets and slice fields, changes what the check needs, and is serialised to a payload
// with those same sets. The parameter sets are loaded first, the slice unit follows in its own
// packet, and the last reason on record is taken as the refusal's. The header-end tests damage or
// mis-declare the closing bytes instead, and work out the expected numbers from the written
// payload.
struct Expected {
    int32_t check;
    const char *element;
    int64_t value;
    bool range; // minimum and maximum hold the range allowed
    int64_t minimum;
    int64_t maximum;
    bool rule; // the reason says in words what is broken
    const char *clause;
};

// Holds the parameter sets in h, which a test edits before it writes the payload: refuse() loads h
// as it then stands, so payload and loaded sets agree only if h is not changed in between.
class SliceReasonsTest : public ParserTest {
protected:
    // The parameter sets of h, then one slice segment unit of type, which
    // must be refused; the call's last reason is its failure.
    HevcParserReason refuse(uint32_t type, const Bytes &rbsp) {
        EXPECT_EQ(h.load(driver), HEVCPARSER_OK);
        EXPECT_EQ(feed(packet({nalUnit(type, rbsp)})).rc, HEVCPARSER_ERR_SLICE_NAL);
        // A null record asks for the number of reasons alone; the index of the last one follows
        // from it.
        const int32_t count = HevcParserGetReason(ctx, 0, nullptr);
        HevcParserReason reason{};
        EXPECT_GT(count, 0);
        // EXPECT_GT does not end the function, so an empty list needs this guard: count - 1 would
        // turn into a huge unsigned index. The zeroed record is then returned and fails the
        // caller's comparison.
        if (count > 0) {
            HevcParserGetReason(ctx, static_cast<uint32_t>(count - 1), &reason);
        }
        return reason;
    }

    SliceHarness h;
};

// An ASSERT in here leaves this helper only, so a caller's loop goes on with its next case.
void expectReason(const HevcParserReason &r, const Expected &e) {
    EXPECT_EQ(r.kind, HEVCPARSER_REASON_FAILURE);
    EXPECT_EQ(r.result, HEVCPARSER_ERR_SLICE_NAL);
    EXPECT_EQ(r.check, e.check);
    EXPECT_STREQ(r.element, e.element);
    EXPECT_STREQ(r.clause, e.clause);
    ASSERT_NE(r.fields & HEVCPARSER_REASON_HAS_VALUE, 0u);
    EXPECT_EQ(r.value, e.value);
    // The range flag is compared both ways: a reason that carries a range where none is expected
    // fails too. The bounds are compared only where the case expects them.
    EXPECT_EQ((r.fields & HEVCPARSER_REASON_HAS_RANGE) != 0, e.range);
    if (e.range) {
        EXPECT_EQ(r.minimum, e.minimum);
        EXPECT_EQ(r.maximum, e.maximum);
    }
    EXPECT_EQ(r.rule[0] != '\0', e.rule) << r.rule;
}

SliceFields pSlice() {
    SliceFields f;
    f.slice_type = kSliceP;
    return f;
}

struct ReasonCase {
    const char *name;
    uint32_t type;
    // Changes the default sets and fields until exactly the check in question fails; elements read
    // earlier must stay valid, or their reason would be reported instead.
    std::function<void(SliceHarness &, SliceFields &)> setUp;
    Expected expected;
    int32_t parameterSetId; // the PPS the reason names, -1 before its id is read
};

constexpr int32_t kSlice = ZQPS_ERR_SLICE_VALUE;

TEST_F(SliceReasonsTest, EachCheckNamesItsElementValueRangeAndClause) {
    const ReasonCase cases[] = {
        {"slice_pic_parameter_set_id past the table",
         kTrailR,
         [](SliceHarness &, SliceFields &f) { f.slice_pic_parameter_set_id = 64; },
         {kSlice, "slice_pic_parameter_set_id", 64, true, 0, 63, false, "7.4.7.1"},
         -1},
        {"slice_type 3",
         kTrailR,
         [](SliceHarness &, SliceFields &f) { f.slice_type = 3; },
         {kSlice, "slice_type", 3, true, 0, 2, false, "7.4.7.1"},
         0},
        {"address past the 28 CTBs of 416x240",
         kTrailR,
         [](SliceHarness &, SliceFields &f) {
             // Address 0 belongs to the segment that has the first-segment flag, so without the
             // flag the range starts at 1; 28 CTBs are numbered 0 to 27.
             f.first_slice_segment_in_pic_flag = false;
             f.slice_segment_address = 28;
         },
         {kSlice, "slice_segment_address", 28, true, 1, 27, false, "7.4.7.1"},
         0},
        {"collocated_ref_idx past two active entries",
         kTrailR,
         [](SliceHarness &, SliceFields &f) {
             // Assigning pSlice() replaces the whole record, so it has to come before the other
             // fields are set.
             f = pSlice();
             f.slice_temporal_mvp_enabled_flag = true;
             f.num_ref_idx_active_override_flag = true;
             // Two active entries, indices 0 and 1, make 2 the first index out of range.
             f.num_ref_idx_l0_active_minus1 = 1;
             f.collocated_ref_idx = 2;
         },
         {kSlice, "collocated_ref_idx", 2, true, 0, 1, false, "7.4.7.1"},
         0},
        {"SliceQpY 56",
         kTrailR,
         [](SliceHarness &, SliceFields &f) { f.slice_qp_delta = 30; },
         {kSlice, "slice_qp_delta", 30, true, -26, 25, false, "7.4.7.1"},
         0},
        {"slice_cb_qp_offset within -12..12 but not with the PPS's 10",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             // The sum of both offsets must stay within -12..12: 10 + 5 = 15 is too much. What is
             // left for the slice is at most 12 - 10 = 2, while the lower bound stays at the
             // element's own -12. As 5 would pass the plain range, the reason also carries a rule
             // in words.
             h.pps.pps_cb_qp_offset = 10;
             h.pps.pps_slice_chroma_qp_offsets_present_flag = true;
             f.slice_cb_qp_offset = 5;
         },
         {kSlice, "slice_cb_qp_offset", 5, true, -12, 2, true, "7.4.7.1"},
         0},
        {"slice_tc_offset_div2 behind a sound beta offset",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             // The slice's own offsets are coded only if the PPS allows the override and the slice
             // uses it. Beta 6 is the largest value allowed, so the parse gets past it to the -7.
             h.pps.deblocking_filter_control_present_flag = true;
             h.pps.deblocking_filter_override_enabled_flag = true;
             f.deblocking_filter_override_flag = true;
             f.slice_beta_offset_div2 = 6;
             f.slice_tc_offset_div2 = -7;
         },
         {kSlice, "slice_tc_offset_div2", -7, true, -6, 6, false, "7.4.7.1"},
         0},
        {"num_entry_point_offsets of 4 CTB rows",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             // With wavefronts an entry point starts each CTB row but the first, so 4 rows allow 3
             // offsets.
             h.pps.entropy_coding_sync_enabled_flag = true;
             f.entry_point_offset_minus1 = {1, 2, 3, 4};
         },
         {kSlice, "num_entry_point_offsets", 4, true, 0, 3, false, "7.4.7.1"},
         0},
        {"short_term_ref_pic_set_idx 3 of 3 sets",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             // A third set beside the default two widens the index from 1 bit to 2, without which
             // a 3 could not be written.
             h.sps.st_ref_pic_sets.push_back(explicitRps({-1, -2, -3}));
             f = pSlice();
             f.short_term_ref_pic_set_idx = 3;
         },
         {ZQPS_ERR_ST_RPS_IDX, "short_term_ref_pic_set_idx", 3, true, 0, 2, false, "7.4.7.1"},
         0},
        {"long-term pictures beyond the DPB of 5",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             // A DPB of 5 leaves room for 4 reference pictures. The short-term set named by the
             // slice holds one of them, so 4 - 1 = 3 long-term pictures fit and 4 do not.
             h.sps.long_term_ref_pics_present_flag = true;
             f = pSlice();
             f.lt_pics.resize(4);
         },
         {kSlice, "num_long_term_pics", 4, true, 0, 3, false, "7.4.7.1"},
         0},
        {"list_entry_l0[ 1 ] names no picture of 3",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             h.pps.lists_modification_present_flag = true;
             f = pSlice();
             f.short_term_ref_pic_set_sps_flag = false;
             // Three used pictures give entries of 2 bits, which can hold a 3 although only 0 to 2
             // name a picture. Entry 0 is valid, so the reason must carry index 1.
             f.st_ref_pic_set = explicitRps({-1, -2, -3});
             f.num_ref_idx_active_override_flag = true;
             f.num_ref_idx_l0_active_minus1 = 1;
             f.ref_pic_list_modification_flag_l0 = true;
             f.list_entry_l0 = {0, 3};
         },
         {kSlice, "list_entry_l0[1]", 3, true, 0, 2, false, "7.4.7.2"},
         0},
        {"delta_luma_weight_l0[ 1 ] 200",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             h.pps.weighted_pred_flag = true;
             f = pSlice();
             f.num_ref_idx_active_override_flag = true;
             f.num_ref_idx_l0_active_minus1 = 1;
             f.pred_weight_table.l0.resize(2);
             // Entry 0 keeps its flag unset and codes no weight; the index in the reason therefore
             // has to be the list entry's, not a count of the weights read.
             f.pred_weight_table.l0[1].luma_weight_flag = true;
             f.pred_weight_table.l0[1].delta_luma_weight = 200;
         },
         {kSlice, "delta_luma_weight_l0[1]", 200, true, -128, 127, false, "7.4.7.3"},
         0},
        {"delta_chroma_offset_l0[ 0 ][ 1 ] past 4 * 128",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             h.pps.weighted_pred_flag = true;
             f = pSlice();
             f.pred_weight_table.l0.resize(1);
             f.pred_weight_table.l0[0].chroma_weight_flag = true;
             // The first index is the list entry, the second the chroma component. 512 is one past
             // the upper bound 4 * 128 - 1.
             f.pred_weight_table.l0[0].delta_chroma_offset[1] = 512;
         },
         {kSlice, "delta_chroma_offset_l0[0][1]", 512, true, -512, 511, false, "7.4.7.3"},
         0},
        {"ChromaLog2WeightDenom 8",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             h.pps.weighted_pred_flag = true;
             f = pSlice();
             // The two add up to 5 + 3 = 8, above the limit of 7. The range is given for the
             // delta: 0 - 5 = -5 to 7 - 5 = 2.
             f.pred_weight_table.luma_log2_weight_denom = 5;
             f.pred_weight_table.delta_chroma_log2_weight_denom = 3;
         },
         {kSlice, "delta_chroma_log2_weight_denom", 3, true, -5, 2, false, "7.4.7.3"},
         0},
        {"27 weighted entries in 9 of list 0",
         kTrailR,
         [](SliceHarness &h, SliceFields &f) {
             h.pps.weighted_pred_flag = true;
             f = pSlice();
             f.num_ref_idx_active_override_flag = true;
             f.num_ref_idx_l0_active_minus1 = 8;
             // An entry counts 1 for luma and 2 for chroma, so 9 entries make 27. Eight would make
             // 24, which is still allowed.
             WeightFields both;
             both.luma_weight_flag = true;
             both.chroma_weight_flag = true;
             f.pred_weight_table.l0.assign(9, both);
         },
         {kSlice, "sumWeightL0Flags", 27, true, 0, 24, false, "7.4.7.3"},
         0},
        {"a P slice of a CRA picture",
         kCraNut,
         [](SliceHarness &, SliceFields &f) { f.slice_type = kSliceP; },
         {kSlice, "slice_type", 1, false, 0, 0, true, "7.4.7.1"},
         0},
        {"a P slice with no picture used",
         kTrailR,
         [](SliceHarness &, SliceFields &f) {
             f = pSlice();
             f.short_term_ref_pic_set_sps_flag = false;
             // The one picture in the set is marked as not used by the current picture, so
             // NumPicTotalCurr is 0. It is derived rather than read, and the reason gives a rule
             // without a range.
             f.st_ref_pic_set = explicitRps({-1}, {false});
         },
         {kSlice, "NumPicTotalCurr", 0, false, 0, 0, true, "7.4.7.2"},
         0},
    };
    for (const ReasonCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        // Set-up functions add to the defaults, so h must be fresh, or one case's flags and sets
        // would carry over into the next.
        h = SliceHarness{};
        SliceFields f;
        c.setUp(h, f);
        const HevcParserReason r = refuse(c.type, sliceRbsp(c.type, f, h.sps, h.pps));
        expectReason(r, c.expected);
        EXPECT_EQ(r.parameterSetId, c.parameterSetId);
    }
}

// Bits of byte_alignment( ) at the end of a header written without slice
// data: alignment_bit_equal_to_one is the lowest set bit of its last byte.
uint32_t alignmentBits(const Bytes &header) {
    // The header must not be empty and its last byte must not be 0, or the loop finds no set bit.
    // A last byte of 0xB4 (1011 0100) gives 3: the 1 bit and two zeros.
    uint32_t bits = 1;
    while (((header.back() >> (bits - 1)) & 1u) == 0) {
        ++bits;
    }
    return bits;
}

TEST_F(SliceReasonsTest, TheHeaderEndNamesItsBrokenBit) {
    SliceFields f;
    f.slice_qp_delta = 1; // an alignment of more than one bit
    const Bytes sound = sliceRbsp(kIdrWRadl, f, h.sps, h.pps);
    const uint32_t bits = alignmentBits(sound);
    // With a single alignment bit there would be no zero bit behind it to break, and setting the
    // lowest bit below would change nothing.
    ASSERT_GT(bits, 1u);

    Bytes noOne = sound;
    // Clears the alignment's 1 bit, which lies bits - 1 places above the byte's lowest bit.
    noOne.back() = static_cast<uint8_t>(noOne.back() & ~(1u << (bits - 1)));
    noOne.push_back(0x80); // the unit still ends with a set bit
    expectReason(refuse(kIdrWRadl, noOne),
                 {kSlice, "alignment_bit_equal_to_one", 0, true, 1, 1, false, "7.4.3.12"});

    reopen();
    Bytes setZero = sound;
    // As the alignment has more than one bit, the lowest bit of the byte is one of its zeros.
    setZero.back() = static_cast<uint8_t>(setZero.back() | 1u);
    expectReason(refuse(kIdrWRadl, setZero),
                 {kSlice, "alignment_bit_equal_to_zero", 1, true, 0, 0, false, "7.4.3.12"});
}

TEST_F(SliceReasonsTest, AHeaderExtensionPastTheUnitNamesTheBytesLeft) {
    h.pps.slice_segment_header_extension_present_flag = true;
    SliceFields f;
    // Announces 10 bytes while two are written, so the length itself is refused.
    f.slice_segment_header_extension_length = 10;
    f.slice_segment_header_extension_data_byte = {0x11, 0x22};
    const Bytes rbsp = sliceRbsp(kIdrWRadl, f, h.sps, h.pps);
    // Behind the length's code: its partial byte's rest, the two data bytes
    // and the alignment, which ends with the unit.
    const uint64_t bitsAfterLength = 8u * rbsp.size() - alignmentBits(rbsp) - 16u;
    // Bytes already begun by the end of the length's code do not count as left. For a payload of
    // 10 bytes with 3 alignment bits, the code ends at bit 80 - 3 - 16 = 61, 8 bytes are begun and
    // 2 are left. A full alignment byte would count as well and make it 3.
    const auto left = static_cast<int64_t>(rbsp.size() - (bitsAfterLength + 7u) / 8u);
    expectReason(refuse(kIdrWRadl, rbsp), {kSlice, "slice_segment_header_extension_length", 10,
                                           true, 0, left, true, "7.4.7.1"});
}

} // namespace
