// SPDX-License-Identifier: MIT
// profile_tier_level( ): bit budgets, sub-layer parts and the profile space.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "param_set_writer.h"
#include "paramsets/profile_tier_level.h"

using namespace zqtest;

namespace {

struct Parsed {
    HevcProfileTierLevel ptl;
    uint64_t consumed;
    uint32_t next; // the 8 bits behind the structure
    std::string output;
};

Parsed parse(const BitWriter &written, uint8_t maxSubLayersMinus1) {
    BitWriter w = written;
    w.u(8, 0xC3);
    const Bytes data = w.data();
    HevcBitReader reader = rbspReader(data);
    Parsed p;
    std::memset(&p.ptl, 0, sizeof p.ptl);
    testing::internal::CaptureStdout();
    ZQPS_parseProfileTierLevel(&reader, &p.ptl, maxSubLayersMinus1);
    p.output = testing::internal::GetCapturedStdout();
    p.consumed = ZQPS_bitsConsumed(&reader);
    p.next = ZQPS_readBits(&reader, 8);
    return p;
}

TEST(ProfileTierLevel, BitBudgetFollowsSubLayers) {
    struct Case {
        uint8_t maxSubLayersMinus1;
        uint32_t profileMask; // bit i: sub-layer i has a profile
        uint32_t levelMask;   // bit i: sub-layer i has a level
        uint64_t bits;
    };
    const Case cases[] = {
        {0, 0, 0, 96},           // general part only, no reserved fields
        {1, 0, 0, 96 + 16},      // two flags, seven 2-bit reserved fields
        {6, 0, 0, 96 + 16},      // twelve flags, two reserved fields
        {1, 1, 1, 96 + 16 + 96}, // a full sub-layer part
        {6, 0x21, 0x3F, 96 + 16 + 2 * 88 + 6 * 8},
        {3, 0x4, 0, 96 + 16 + 88},
    };
    for (const Case &c : cases) {
        ProfileTierLevelFields f;
        for (uint32_t i = 0; i < c.maxSubLayersMinus1; ++i) {
            SubLayerPtlFields s;
            s.sub_layer_profile_present_flag = (c.profileMask >> i) & 1u;
            s.sub_layer_level_present_flag = (c.levelMask >> i) & 1u;
            s.profile.profile_idc = 10 + i;
            s.sub_layer_level_idc = 90 + i;
            f.sub_layers.push_back(s);
        }
        f.reserved_zero_2bits = 3; // not tested
        f.general.reserved_zero_44bits = 0xFFFFFFFFFFFull;
        BitWriter w;
        writeProfileTierLevel(w, f, c.maxSubLayersMinus1);
        const Parsed p = parse(w, c.maxSubLayersMinus1);
        EXPECT_EQ(p.consumed, c.bits) << int{c.maxSubLayersMinus1};
        EXPECT_EQ(p.next, 0xC3u);
        EXPECT_EQ(p.output, "");
        for (uint32_t i = 0; i < c.maxSubLayersMinus1; ++i) {
            const bool profile = (c.profileMask >> i) & 1u;
            const bool level = (c.levelMask >> i) & 1u;
            EXPECT_EQ(p.ptl.sub_layer_profile_present_flag[i], profile ? 1 : 0);
            EXPECT_EQ(p.ptl.sub_layer_level_present_flag[i], level ? 1 : 0);
            EXPECT_EQ(p.ptl.sub_layer[i].profile_idc, profile ? int32_t(10 + i) : 0);
            EXPECT_EQ(p.ptl.sub_layer[i].progressive_source_flag, profile ? 1 : 0);
            EXPECT_EQ(p.ptl.sub_layer[i].level_idc, level ? int32_t(90 + i) : 0);
        }
    }
}

TEST(ProfileTierLevel, GeneralFields) {
    ProfileTierLevelFields f;
    f.general.tier_flag = true;
    f.general.profile_idc = 2;
    f.general.profile_compatibility_flags = 0x80000001u; // flags 0 and 31
    f.general.progressive_source_flag = false;
    f.general.interlaced_source_flag = true;
    f.general.non_packed_constraint_flag = true;
    f.general.frame_only_constraint_flag = false;
    f.general_level_idc = 186;
    BitWriter w;
    writeProfileTierLevel(w, f, 0);
    const Parsed p = parse(w, 0);
    const HevcProfileTierLevelEntry &g = p.ptl.general;
    EXPECT_EQ(g.profile_space, 0);
    EXPECT_EQ(g.tier_flag, 1);
    EXPECT_EQ(g.profile_idc, 2);
    for (int j = 0; j < 32; ++j) {
        EXPECT_EQ(g.profile_compatibility_flag[j], (j == 0 || j == 31) ? 1 : 0) << j;
    }
    EXPECT_EQ(g.progressive_source_flag, 0);
    EXPECT_EQ(g.interlaced_source_flag, 1);
    EXPECT_EQ(g.non_packed_constraint_flag, 1);
    EXPECT_EQ(g.frame_only_constraint_flag, 0);
    EXPECT_EQ(g.level_idc, 186);
}

TEST(ProfileTierLevel, ProfileSpaceStopsThePartAndPrints) {
    // General profile space 1: the level is taken from the 8 bits right
    // behind the two profile-space bits.
    BitWriter w;
    w.u(2, 1).u(8, 0x9D);
    const Parsed p = parse(w, 0);
    EXPECT_EQ(p.output, "[HevcParse]:ZQPS_parseProfileTier error!\n");
    EXPECT_EQ(p.ptl.general.profile_space, 1);
    EXPECT_EQ(p.ptl.general.level_idc, 0x9D);
    EXPECT_EQ(p.ptl.general.profile_idc, 0);
    EXPECT_EQ(p.consumed, 10u);

    // A sub-layer profile space of 3 prints once more; its level follows.
    BitWriter general;
    general.u(2, 2).u(8, 60);               // general part cut short
    general.flag(true).flag(true).u(14, 0); // sub-layer 0 flags, reserved
    general.u(2, 3).u(8, 77);               // sub-layer 0: space 3, level
    const Parsed q = parse(general, 1);
    EXPECT_EQ(q.output, "[HevcParse]:ZQPS_parseProfileTier error!\n"
                        "[HevcParse]:ZQPS_parseProfileTier error!\n");
    EXPECT_EQ(q.ptl.sub_layer[0].profile_space, 3);
    EXPECT_EQ(q.ptl.sub_layer[0].level_idc, 77);
    EXPECT_EQ(q.next, 0xC3u);

    // The direct call reports -9 and reads nothing more.
    const Bytes data = BitWriter().u(2, 1).u(6, 0x3F).data();
    HevcBitReader reader = rbspReader(data);
    HevcProfileTierLevelEntry entry{};
    EXPECT_EQ(ZQPS_parseProfileTier(&reader, &entry), HEVCPARSER_ERR_BITSTREAM);
    EXPECT_EQ(ZQPS_bitsConsumed(&reader), 2u);
}

} // namespace
