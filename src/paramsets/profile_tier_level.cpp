// SPDX-License-Identifier: MIT
// profile_tier_level( 1, maxNumSubLayersMinus1 ), H.265 clause 7.3.3.
#include "paramsets/profile_tier_level.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"

namespace {

// The structure always has room for eight sub-layer flag pairs; the pairs
// beyond maxNumSubLayersMinus1 are reserved_zero_2bits.
constexpr uint32_t kSubLayerFlagPairs = 8;

// A profile space other than 0 is told and the parse goes on in both
// callers (VPS and SPS): its reason is a message of no failure. element is
// general_profile_space or sub_layer_profile_space[ i ].
void parseProfileTierChecked(HevcBitReader *reader, HevcProfileTierLevelEntry *entry,
                             HevcElementName element) {
    if (ZQPS_parseProfileTier(reader, entry) != ZQPS_OK) {
        ZQPS_message(ZQPS_diagnosticsOf(reader),
                     ZQPS_reasonRangeRule(ZQPS_OK, element, entry->profile_space, 0, 0,
                                          "reserved profile space; the rest of the profile part "
                                          "is not read",
                                          "7.4.4"),
                     "[HevcParse]:ZQPS_parseProfileTier error!\n");
    }
}

} // namespace

int32_t ZQPS_parseProfileTier(HevcBitReader *reader, HevcProfileTierLevelEntry *entry) {
    entry->profile_space = static_cast<int32_t>(ZQPS_readBits(reader, 2)); // profile_space u(2)
    if (entry->profile_space != 0) {
        // The other 86 bits are left unread. No reason here: the caller
        // tells it, as a failure or not.
        return ZQPS_ERR_BITSTREAM;
    }
    entry->tier_flag = static_cast<uint8_t>(ZQPS_readBits(reader, 1));   // tier_flag u(1)
    entry->profile_idc = static_cast<int32_t>(ZQPS_readBits(reader, 5)); // profile_idc u(5)
    for (uint8_t &flag : entry->profile_compatibility_flag) {
        flag =
            static_cast<uint8_t>(ZQPS_readBits(reader, 1)); // profile_compatibility_flag[ j ] u(1)
    }
    entry->progressive_source_flag =
        static_cast<uint8_t>(ZQPS_readBits(reader, 1)); // progressive_source_flag u(1)
    entry->interlaced_source_flag =
        static_cast<uint8_t>(ZQPS_readBits(reader, 1)); // interlaced_source_flag u(1)
    entry->non_packed_constraint_flag =
        static_cast<uint8_t>(ZQPS_readBits(reader, 1)); // non_packed_constraint_flag u(1)
    entry->frame_only_constraint_flag =
        static_cast<uint8_t>(ZQPS_readBits(reader, 1)); // frame_only_constraint_flag u(1)
    // The constraint flags, general_inbld_flag or reserved bits u(44)
    uint64_t bits = ZQPS_readBits(reader, 16);
    bits = (bits << 16) | ZQPS_readBits(reader, 16);
    entry->constraint_bits = (bits << 12) | ZQPS_readBits(reader, 12);
    return ZQPS_OK;
}

void ZQPS_parseProfileTierLevel(HevcBitReader *reader, HevcProfileTierLevel *ptl,
                                uint8_t maxNumSubLayersMinus1) {
    parseProfileTierChecked(reader, &ptl->general, ZQPS_element("general_profile_space"));
    ptl->general.level_idc =
        static_cast<int32_t>(ZQPS_readBits(reader, 8)); // general_level_idc u(8)
    // Both callers refuse more than 7 sub-layers; the clamp keeps the record safe.
    const uint32_t n = maxNumSubLayersMinus1 < 6 ? maxNumSubLayersMinus1 : 6;
    for (uint32_t i = 0; i < n; ++i) {
        // sub_layer_profile_present_flag[ i ] u(1), sub_layer_level_present_flag[ i ] u(1)
        ptl->sub_layer_profile_present_flag[i] = static_cast<uint8_t>(ZQPS_readBits(reader, 1));
        ptl->sub_layer_level_present_flag[i] = static_cast<uint8_t>(ZQPS_readBits(reader, 1));
    }
    if (n > 0) {
        for (uint32_t i = n; i < kSubLayerFlagPairs; ++i) {
            ZQPS_readBits(reader, 2); // reserved_zero_2bits u(2)
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        HevcProfileTierLevelEntry *subLayer = &ptl->sub_layer[i];
        if (ptl->sub_layer_profile_present_flag[i] != 0) {
            parseProfileTierChecked(
                reader, subLayer, ZQPS_element("sub_layer_profile_space", static_cast<int32_t>(i)));
        }
        if (ptl->sub_layer_level_present_flag[i] != 0) {
            subLayer->level_idc =
                static_cast<int32_t>(ZQPS_readBits(reader, 8)); // sub_layer_level_idc u(8)
        }
    }
}
