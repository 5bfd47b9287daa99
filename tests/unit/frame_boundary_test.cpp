// SPDX-License-Identifier: MIT
// The picture boundary rules on real streams damaged the way broken muxers and
// splicers damage them: the slice segments of a packet belong to one picture,
// in address order, each once, all of its first's NAL unit type. Each damage
// is refused at the packet that carries it, and the packets before it still
// give 0. (The same rules on written slices: picture_sequence_test.cpp and
// tile_scan_test.cpp.)
#include <gtest/gtest.h>

#include <vector>

#include "ZqHevcParser.h"
#include "stream_damage.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// Slice segments of one picture (7.4.7.1, 7.4.2.2).
Damage previousPicturesSegment() {
    const auto two = unitsOfStream(stream("x265-slices2"));
    if (two.size() < 6) {
        return {};
    }
    return {"a P picture's slice segments, then the previous picture's second",
            {packet(two[0]), packet(two[1]), packet(two[2]), packet(two[3]), packet(two[4]),
             packet({two[5][0], two[5][1], two[4][1]})},
            5,
            HEVCPARSER_ERR_SLICE_NAL};
}

Damage segmentRepeated() {
    const auto two = unitsOfStream(stream("x265-slices2"));
    if (two.size() < 6) {
        return {};
    }
    return {"a slice segment repeated",
            {packet(two[0]), packet({two[1][0], two[1][1], two[1][1]})},
            1,
            HEVCPARSER_ERR_SLICE_NAL};
}

Damage segmentsSwapped() {
    const auto four = unitsOfStream(stream("x265-slices4-ctu32"));
    if (four.size() < 2) {
        return {};
    }
    return {"two slice segments swapped",
            {packet(four[0]), packet({four[1][0], four[1][2], four[1][1], four[1][3]})},
            1,
            HEVCPARSER_ERR_SLICE_NAL};
}

Damage segmentsOfTwoTypes() {
    const auto two = unitsOfStream(stream("x265-slices2"));
    if (two.size() < 6) {
        return {};
    }
    return {"slice segments of two NAL unit types",
            {packet(two[0]), packet(two[1]), packet(two[2]),
             packet({two[3][0], withType(two[3][1], 1)})},
            3,
            HEVCPARSER_ERR_SLICE_NAL};
}

class SliceSegmentDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(SliceSegmentDamage, IsRefusedAtItsPacket) {
    expectRefusedAtItsPacket(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(FrameBoundary, SliceSegmentDamage,
                         ::testing::Values(DamageCase{"PreviousPicturesSegmentBehindThisPicture",
                                                      previousPicturesSegment},
                                           DamageCase{"SegmentRepeated", segmentRepeated},
                                           DamageCase{"SegmentsSwapped", segmentsSwapped},
                                           DamageCase{"SegmentsOfTwoNalUnitTypes",
                                                      segmentsOfTwoTypes}),
                         damageCaseName);

} // namespace
} // namespace zqtest
