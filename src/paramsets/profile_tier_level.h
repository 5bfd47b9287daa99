// SPDX-License-Identifier: MIT
// profile_tier_level( 1, maxNumSubLayersMinus1 ), H.265 clause 7.3.3.
#ifndef ZQPS_PROFILE_TIER_LEVEL_H
#define ZQPS_PROFILE_TIER_LEVEL_H

#include <cstdint>

struct HevcBitReader;

// One profile, tier and level: the general one or that of one sub-layer.
struct HevcProfileTierLevelEntry {
    int32_t profile_space; // general_profile_space / sub_layer_profile_space[ i ], u(2)
    uint8_t tier_flag;
    int32_t profile_idc; // u(5)
    uint8_t profile_compatibility_flag[32];
    int32_t level_idc; // u(8)
    uint8_t progressive_source_flag;
    uint8_t interlaced_source_flag;
    uint8_t non_packed_constraint_flag;
    uint8_t frame_only_constraint_flag;
    // The 44 bits behind frame_only_constraint_flag as read, the first the
    // highest (bit 43): the constraint flags of the profile (general_max_12bit_
    // constraint_flag first), general_inbld_flag last, or reserved bits,
    // whose meaning depends on the profile (7.3.3).
    uint64_t constraint_bits;
};

struct HevcProfileTierLevel {
    HevcProfileTierLevelEntry general;
    HevcProfileTierLevelEntry sub_layer[6];
    uint8_t sub_layer_profile_present_flag[6];
    uint8_t sub_layer_level_present_flag[6];
};

// The 88-bit profile part shared by the general and the sub-layer profiles.
// 0, or ZQPS_ERR_BITSTREAM for a profile space other than 0 (the rest
// of the part is then not read).
int32_t ZQPS_parseProfileTier(HevcBitReader *reader, HevcProfileTierLevelEntry *entry);

// The whole structure; maxNumSubLayersMinus1 is 0 to 6.
void ZQPS_parseProfileTierLevel(HevcBitReader *reader, HevcProfileTierLevel *ptl,
                                uint8_t maxNumSubLayersMinus1);

#endif
