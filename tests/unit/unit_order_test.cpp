// The order of the NAL units of an access unit (7.4.2.4.4) as conformance
// findings: the packet parses (result 0), carries the conformance flag, and
// the finding names the unit out of its place.
#include <gtest/gtest.h>

#include <vector>

#include "ZqHevcParser.h"
#include "param_set_writer.h"
#include "parser_fixture.h"
#include "slice_writer.h"

namespace zqtest {
namespace {

constexpr uint32_t kAud = 35, kEos = 36, kEob = 37, kPrefixSei = 39, kSuffixSei = 40;

Bytes unitOf(uint32_t type) {
    switch (type) {
    case kAud:
        return nalUnit(kAud, Bytes{0x50}); // pic_type 2, rbsp_trailing_bits
    case kPrefixSei:
    case kSuffixSei:
        return nalUnit(type, Bytes{0x05, 0x01, 0x00, 0x80}); // one user-data byte
    default:
        return nalUnit(type, Bytes{});
    }
}

struct OrderCase {
    const char *name;
    std::vector<Bytes> units;
    int32_t findingUnit; // -1: none
    const char *rule;
};

class UnitOrderTest : public ParserTest {};

TEST_F(UnitOrderTest, AUnitOutOfItsPlaceIsAFinding) {
    SliceFields later;
    later.first_slice_segment_in_pic_flag = false;
    later.slice_segment_address = 9;
    const Bytes vps = vpsNal(), sps = spsNal(), pps = ppsNal();
    const Bytes idr = sliceNal(kIdrWRadl), idr2 = sliceNal(kIdrWRadl, later);
    const OrderCase cases[] = {
        {"in_order",
         {unitOf(kAud), vps, sps, pps, unitOf(kPrefixSei), idr, unitOf(kSuffixSei)},
         -1,
         ""},
        {"pps_between_slices", {vps, sps, pps, idr, pps, idr2}, -1, ""},
        {"end_of_sequence_then_bitstream",
         {vps, sps, pps, idr, unitOf(kEos), unitOf(kEob)},
         -1,
         ""},
        {"aud_second",
         {vps, unitOf(kAud), sps, pps, idr},
         1,
         "an access unit delimiter not first in its access unit"},
        {"prefix_sei_behind_the_slices",
         {vps, sps, pps, idr, unitOf(kPrefixSei)},
         4,
         "a prefix SEI behind the last VCL unit of its access unit"},
        {"sps_behind_the_slices",
         {vps, sps, pps, idr, sps},
         4,
         "a parameter set behind the last VCL unit of its access unit"},
        {"suffix_sei_ahead",
         {vps, sps, pps, unitOf(kSuffixSei), idr},
         3,
         "a suffix SEI ahead of the first VCL unit of its access unit"},
        {"behind_end_of_bitstream",
         {vps, sps, pps, idr, unitOf(kEob), unitOf(kEos)},
         5,
         "a NAL unit behind the end of bitstream of its access unit"},
    };
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        reopen();
        const FeedResult r = feed(packet(c.units));
        ASSERT_EQ(r.rc, HEVCPARSER_OK) << r.out;
        EXPECT_EQ(r.out, "") << "a finding prints nothing";
        std::vector<HevcParserReason> findings;
        for (int32_t i = 0, n = HevcParserGetReason(ctx, 0, nullptr); i < n; ++i) {
            HevcParserReason f{};
            HevcParserGetReason(ctx, static_cast<uint32_t>(i), &f);
            if (f.kind == HEVCPARSER_REASON_FINDING) {
                findings.push_back(f);
            }
        }
        if (c.findingUnit < 0) {
            EXPECT_TRUE(findings.empty());
            EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, 0u);
            continue;
        }
        EXPECT_EQ(info.flags & HEVCPARSER_FLAG_CONFORMANCE, HEVCPARSER_FLAG_CONFORMANCE);
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].check, HEVCPARSER_CHECK_UNIT_ORDER);
        EXPECT_EQ(findings[0].nalIndex, c.findingUnit);
        EXPECT_STREQ(findings[0].rule, c.rule);
        EXPECT_STREQ(findings[0].clause, "7.4.2.4.4");
        // The unit's own type and place in the packet.
        EXPECT_EQ(findings[0].nalType,
                  static_cast<int32_t>((c.units[c.findingUnit][0] >> 1) & 0x3F));
        size_t offset = 0;
        for (int32_t k = 0; k < c.findingUnit; ++k) {
            offset += 4 + c.units[k].size();
        }
        EXPECT_EQ(findings[0].nalOffset, static_cast<int32_t>(offset + 4));
    }
}

} // namespace
} // namespace zqtest
