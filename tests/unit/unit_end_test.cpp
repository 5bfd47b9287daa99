// SPDX-License-Identifier: MIT
// Units that end in the wrong place, in real streams: an SPS with a byte
// behind its trailing bits and a NAL unit header cut to one byte. Each damage
// is refused at the packet that carries it, with the code of its unit, and
// the packets before it still give 0. (Units cut inside a slice segment
// header or a parameter set: header_end_damage_test.cpp; one-byte units in
// written packets: packet_splitting_test.cpp.)
#include <gtest/gtest.h>

#include <vector>

#include "ZqHevcParser.h"
#include "stream_damage.h"
#include "stream_record.h"

namespace zqtest {
namespace {

// The end of a parameter set (7.3.2.11): a byte behind the stop bit.
Damage spsByteBehindTrailingBits() {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (one.size() < 5) {
        return {};
    }
    std::vector<Bytes> extra = one[0];
    for (Bytes &u : extra) {
        if (typeOf(u) == 33) {
            u.push_back(0x01);
        }
    }
    return {
        "an SPS with a byte behind its trailing bits", {packet(extra)}, 0, HEVCPARSER_ERR_SPS_NAL};
}

// A NAL unit header cut to one byte.
Damage unitOfOneByte() {
    const auto one = unitsOfStream(stream("x265-main-bpyramid-ref4"));
    if (one.size() < 5) {
        return {};
    }
    std::vector<Bytes> cut = one[1];
    cut.push_back(Bytes{0x26});
    return {"a unit of one byte", {packet(one[0]), packet(cut)}, 1, HEVCPARSER_ERR_SLICE_VALUE};
}

class UnitEndDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(UnitEndDamage, IsRefusedAtItsPacket) {
    expectRefusedAtItsPacket(GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(UnitEnd, UnitEndDamage,
                         ::testing::Values(DamageCase{"SpsByteBehindItsTrailingBits",
                                                      spsByteBehindTrailingBits},
                                           DamageCase{"UnitOfOneByte", unitOfOneByte}),
                         damageCaseName);

} // namespace
} // namespace zqtest
