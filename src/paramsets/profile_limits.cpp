// SPDX-License-Identifier: MIT
#include "paramsets/profile_limits.h"

#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"

namespace {

// What a profile lets the SPS use beyond its chroma formats and bit depths.
constexpr uint8_t kMainFamily = 1u;         // no extensions, least tile sizes
// This bit and the next two are permissions: a clear bit makes the matching syntax elements a
// finding when they are not 0. They are combined with | in the tools member of a row.
constexpr uint8_t kExtendedPrecision = 2u;  // extended_precision_processing_flag
constexpr uint8_t kCabacBypassAlign = 4u;   // cabac_bypass_alignment_enabled_flag
constexpr uint8_t kScreenContentTools = 8u; // palette, adaptive MV resolution, IBC, ACT ...
// Unlike the tool bits, this one adds a limit: checkSpsFormat tests the picture buffer size when
// it is set.
constexpr uint8_t kOnePicture = 16u;        // a single picture: sps_max_dec_pic_buffering 1

// One profile. pattern holds the general constraint flags in syntax order
// (max_12bit, max_10bit, max_8bit, max_422chroma, max_420chroma,
// max_monochrome, intra, one_picture_only, lower_bit_rate, max_14bit): '1' or
// '0' where the profile fixes the flag, 'x' where it does not.
struct ProfileRow {
    // Compared with each profile number the stream claims, through general_profile_idc or through
    // a compatibility flag.
    int32_t profileIdc;
    // Must be ten characters long, since matches reads ten positions without looking for the
    // terminator.
    const char *pattern;
    // The text and the clause go unchanged into each finding made against this row.
    const char *rule;
    const char *clause;
    // Both chroma limits are inclusive chroma_format_idc values: 0 is monochrome, 1 is 4:2:0, 2 is
    // 4:2:2 and 3 is 4:4:4.
    uint8_t chromaFormatMin;
    uint8_t chromaFormatMax;
    // In bits, for luma and chroma alike; checkSpsFormat subtracts 8 to compare it with the coded
    // elements.
    uint8_t maxBitDepth;
    uint8_t tools;
};

// What a PPS may hold is the same for every profile of a family but the
// Main ones: no constraint flags are needed to check it.
struct PpsRule {
    // The rule and clause members have the same names as in ProfileRow, which lets the templates
    // outside and toolOff take either kind of row.
    int32_t profileIdc;
    const char *rule;
    const char *clause;
    uint8_t tools;
};

// Every row whose profile is claimed is applied, so the order carries no meaning, unlike in
// kProfiles. Tools of 0 for profiles 4 and 5 means that the screen content tools must be off,
// while the range extension is not objected to.
constexpr PpsRule kPpsRules[] = {
    {1, "more than the Main profile allows", "A.3.2", kMainFamily},
    {2, "more than the Main 10 profile allows", "A.3.3", kMainFamily},
    {3, "more than the Main Still Picture profile allows", "A.3.4", kMainFamily},
    {4, "more than the format range extensions profiles allow", "A.3.5", 0},
    {5, "more than the high throughput profiles allow", "A.3.6", 0},
    {9, "more than the screen content coding profiles allow", "A.3.7", kScreenContentTools},
    {11, "more than the high throughput screen content coding profiles allow", "A.3.8",
     kScreenContentTools},
};

// Short names for the same bits, used in the table below.
constexpr uint8_t kExt16 = kExtendedPrecision;
constexpr uint8_t kScc = kScreenContentTools;

// The rows of a family in the order they are tried: the first whose pattern
// matches names the profile. Table A.2 for general_profile_idc 4, then the
// high throughput, screen content and high throughput screen content tables.
constexpr ProfileRow kProfiles[] = {
    {1, "xxxxxxxxxx", "more than the Main profile allows", "A.3.2", 1, 1, 8, kMainFamily},
    {2, "xxxxxxx1xx", "more than the Main 10 Still Picture profile allows", "A.3.3", 1, 1, 10,
     kMainFamily | kOnePicture},
    {2, "xxxxxxxxxx", "more than the Main 10 profile allows", "A.3.3", 1, 1, 10, kMainFamily},
    {3, "xxxxxxxxxx", "more than the Main Still Picture profile allows", "A.3.4", 1, 1, 8,
     kMainFamily | kOnePicture},

    {4, "111111001x", "more than the Monochrome profile allows", "A.3.5", 0, 0, 8, 0},
    {4, "110111001x", "more than the Monochrome 10 profile allows", "A.3.5", 0, 0, 10, 0},
    {4, "100111001x", "more than the Monochrome 12 profile allows", "A.3.5", 0, 0, 12, 0},
    {4, "000111001x", "more than the Monochrome 16 profile allows", "A.3.5", 0, 0, 16, kExt16},
    {4, "100110001x", "more than the Main 12 profile allows", "A.3.5", 0, 1, 12, 0},
    {4, "110100001x", "more than the Main 4:2:2 10 profile allows", "A.3.5", 0, 2, 10, 0},
    {4, "100100001x", "more than the Main 4:2:2 12 profile allows", "A.3.5", 0, 2, 12, 0},
    {4, "111000001x", "more than the Main 4:4:4 profile allows", "A.3.5", 0, 3, 8, 0},
    {4, "110000001x", "more than the Main 4:4:4 10 profile allows", "A.3.5", 0, 3, 10, 0},
    {4, "100000001x", "more than the Main 4:4:4 12 profile allows", "A.3.5", 0, 3, 12, 0},
    {4, "11111010xx", "more than the Main Intra profile allows", "A.3.5", 0, 1, 8, 0},
    {4, "11011010xx", "more than the Main 10 Intra profile allows", "A.3.5", 0, 1, 10, 0},
    {4, "10011010xx", "more than the Main 12 Intra profile allows", "A.3.5", 0, 1, 12, 0},
    {4, "11010010xx", "more than the Main 4:2:2 10 Intra profile allows", "A.3.5", 0, 2, 10, 0},
    {4, "10010010xx", "more than the Main 4:2:2 12 Intra profile allows", "A.3.5", 0, 2, 12, 0},
    {4, "11100010xx", "more than the Main 4:4:4 Intra profile allows", "A.3.5", 0, 3, 8, 0},
    {4, "11000010xx", "more than the Main 4:4:4 10 Intra profile allows", "A.3.5", 0, 3, 10, 0},
    {4, "10000010xx", "more than the Main 4:4:4 12 Intra profile allows", "A.3.5", 0, 3, 12, 0},
    {4, "00000010xx", "more than the Main 4:4:4 16 Intra profile allows", "A.3.5", 0, 3, 16,
     kExt16},
    {4, "11100011xx", "more than the Main 4:4:4 Still Picture profile allows", "A.3.5", 0, 3, 8,
     kOnePicture},
    {4, "00000011xx", "more than the Main 4:4:4 16 Still Picture profile allows", "A.3.5", 0, 3, 16,
     kExt16 | kOnePicture},

    {5, "1110000011", "more than the High Throughput 4:4:4 profile allows", "A.3.6", 0, 3, 8, 0},
    {5, "1100000011", "more than the High Throughput 4:4:4 10 profile allows", "A.3.6", 0, 3, 10,
     0},
    {5, "0000000011", "more than the High Throughput 4:4:4 14 profile allows", "A.3.6", 0, 3, 14,
     kExt16},
    {5, "00000010x0", "more than the High Throughput 4:4:4 16 Intra profile allows", "A.3.6", 0, 3,
     16, kExt16 | kCabacBypassAlign},

    {9, "1111100011", "more than the Screen-Extended Main profile allows", "A.3.7", 0, 1, 8, kScc},
    {9, "1101100011", "more than the Screen-Extended Main 10 profile allows", "A.3.7", 0, 1, 10,
     kScc},
    {9, "1110000011", "more than the Screen-Extended Main 4:4:4 profile allows", "A.3.7", 0, 3, 8,
     kScc},
    {9, "1100000011", "more than the Screen-Extended Main 4:4:4 10 profile allows", "A.3.7", 0, 3,
     10, kScc},

    {11, "1110000011", "more than the Screen-Extended High Throughput 4:4:4 profile allows",
     "A.3.8", 0, 3, 8, kScc},
    {11, "1100000011", "more than the Screen-Extended High Throughput 4:4:4 10 profile allows",
     "A.3.8", 0, 3, 10, kScc},
    {11, "0000000011", "more than the Screen-Extended High Throughput 4:4:4 14 profile allows",
     "A.3.8", 0, 3, 14, kExt16 | kScc},
};

// The families told apart by their constraint flags: a combination that
// matches no row of the family is a finding of its own.
struct FlagFamily {
    int32_t profileIdc;
    const char *rule;
    const char *clause;
};

// Profiles 1, 2 and 3 need no entry: each has a row of ten 'x' in kProfiles, so a lookup for them
// cannot fail. A new family whose rows all fix some flag needs an entry here, or an unmatched
// combination goes unreported.
constexpr FlagFamily kFlagFamilies[] = {
    {4, "the constraint flags name no format range extensions profile", "A.3.5"},
    {5, "the constraint flags name no high throughput profile", "A.3.6"},
    {9, "the constraint flags name no screen content coding profile", "A.3.7"},
    {11, "the constraint flags name no high throughput screen content coding profile", "A.3.8"},
};

// A stream can claim several profiles at once. With profile_idc 1 and compatibility flag 2 set,
// both 1 and 2 are claimed, and the SPS is held to the limits of both. profileIdc is used as an
// array index; the callers here keep it within 0 to 31.
bool isClaimed(const HevcProfileTierLevelEntry &general, int32_t profileIdc) {
    return general.profile_idc == profileIdc || general.profile_compatibility_flag[profileIdc] != 0;
}

// Both ends of the range are included.
bool claimsAnyOf(const HevcProfileTierLevelEntry &general, int32_t lo, int32_t hi) {
    for (int32_t j = lo; j <= hi; ++j) {
        if (isClaimed(general, j)) {
            return true;
        }
    }
    return false;
}

bool matches(const char *pattern, const HevcProfileConstraints &c) {
    // The order here must stay that of the pattern characters described at ProfileRow; swapping
    // two entries would silently select other profiles.
    const uint8_t flags[10] = {
        c.general_max_12bit_constraint_flag,      c.general_max_10bit_constraint_flag,
        c.general_max_8bit_constraint_flag,       c.general_max_422chroma_constraint_flag,
        c.general_max_420chroma_constraint_flag,  c.general_max_monochrome_constraint_flag,
        c.general_intra_constraint_flag,          c.general_one_picture_only_constraint_flag,
        c.general_lower_bit_rate_constraint_flag, c.general_max_14bit_constraint_flag};
    for (int32_t i = 0; i < 10; ++i) {
        // An 'x' accepts either value, a '1' needs a set flag, and anything else needs a clear
        // one. For \"110100001x\" the 12-bit, 10-bit, 4:2:2 and lower bit rate flags must be set,
        // the others among the first nine must be clear, and the tenth is ignored.
        if (pattern[i] != 'x' && (pattern[i] == '1') != (flags[i] != 0)) {
            return false;
        }
    }
    return true;
}

// The profile of a family that the flags name, or null.
const ProfileRow *namedProfile(int32_t profileIdc, const HevcProfileConstraints &constraints) {
    // The first match wins, so a narrower pattern must precede a wider one of the same profile.
    // For profile 2, one_picture_only 1 selects the Main 10 Still Picture row; with 0 the search
    // goes on to the Main 10 row, which accepts any flags.
    for (const ProfileRow &row : kProfiles) {
        if (row.profileIdc == profileIdc && matches(row.pattern, constraints)) {
            // row refers to an element of the constant table, so the pointer stays valid after the
            // return.
            return &row;
        }
    }
    return nullptr;
}

// The element that claims profileIdc: general_profile_idc itself, or the
// compatibility flag.
HevcElementName claimElement(const HevcProfileTierLevelEntry &general, int32_t profileIdc,
                             int64_t *value) {
    // general_profile_idc takes precedence when both claim the profile. For profile 4 the finding
    // then carries the value 4; when the claim rests on the compatibility flag alone, it names
    // flag 4 with the value 1.
    if (general.profile_idc == profileIdc) {
        *value = profileIdc;
        return ZQPS_element("general_profile_idc");
    }
    *value = 1;
    return ZQPS_element("general_profile_compatibility_flag", profileIdc);
}

// Keeps a finding when value lies outside lo..hi; 1 when it did.
template <typename Rule>
int32_t outside(HevcDiagnostics *diagnostics, HevcElementName element, int64_t value, int64_t lo,
                int64_t hi, const Rule &row) {
    // Both limits are inclusive. A violation is recorded and counted but does not stop the checks,
    // so one parameter set can yield several findings, and callers add up the returned ones.
    if (value >= lo && value <= hi) {
        return 0;
    }
    ZQPS_finding(diagnostics, ZQPS_reasonRangeRule(ZQPS_FINDING_PROFILE, element, value, lo, hi,
                                                   row.rule, row.clause));
    return 1;
}

// A tool flag the profile leaves out (allowed false) must be 0.
template <typename Rule>
int32_t toolOff(HevcDiagnostics *diagnostics, const char *element, int64_t value, bool allowed,
                const Rule &row) {
    // An allowed tool is not examined at all. Otherwise the range is 0 to 0, which also catches
    // elements wider than a flag, such as a motion_vector_resolution_control_idc of 2.
    return allowed ? 0 : outside(diagnostics, ZQPS_element(element), value, 0, 0, row);
}

// Checks the sample format and, for single-picture profiles, the buffer size; ZQPS_checkSpsProfile
// pairs it with checkSpsTools on the same row.
int32_t checkSpsFormat(HevcDiagnostics *diagnostics, const HevcSps *sps, const ProfileRow &row) {
    // The SPS elements are coded minus 8, so a 10-bit profile gives an upper limit of 2.
    const int64_t maxMinus8 = row.maxBitDepth - 8;
    int32_t findings =
        outside(diagnostics, ZQPS_element("chroma_format_idc"), sps->chroma_format_idc,
                row.chromaFormatMin, row.chromaFormatMax, row);
    findings += outside(diagnostics, ZQPS_element("bit_depth_luma_minus8"),
                        sps->bit_depth_luma_minus8, 0, maxMinus8, row);
    if (sps->chroma_format_idc != 0) {
        // A monochrome picture has no chroma samples for its depth to bound.
        findings += outside(diagnostics, ZQPS_element("bit_depth_chroma_minus8"),
                            sps->bit_depth_chroma_minus8, 0, maxMinus8, row);
    }
    if ((row.tools & kOnePicture) != 0) {
        // The buffer size is taken at the highest sub-layer: three sub-layers give index 2. A
        // count of 0 or one above ZQPS_MAX_SUB_LAYERS falls back to index 0, which keeps the array
        // access in bounds.
        const uint8_t top =
            sps->sps_max_sub_layers > 0 && sps->sps_max_sub_layers <= ZQPS_MAX_SUB_LAYERS
                ? static_cast<uint8_t>(sps->sps_max_sub_layers - 1)
                : 0;
        // The array holds the element with 1 added, so 1 is taken off again to report the value
        // under its syntax name. A buffer of one picture gives 0, the one value accepted.
        findings += outside(diagnostics, ZQPS_element("sps_max_dec_pic_buffering_minus1", top),
                            sps->sps_max_dec_pic_buffering[top] - 1, 0, 0, row);
    }
    return findings;
}

int32_t checkSpsTools(HevcDiagnostics *diagnostics, const HevcSps *sps, const ProfileRow &row) {
    // For the Main family it is enough to test the two extension flags, since the individual tools
    // below are carried by those extensions. The other families may have the extensions present,
    // so they are tested tool by tool.
    if ((row.tools & kMainFamily) != 0) {
        // CtbLog2SizeY 4 to 6 is not checked here: the SPS parse refuses
        // any other size, whatever the profile.
        return toolOff(diagnostics, "sps_range_extension_flag", sps->sps_range_extension_flag,
                       false, row) +
               toolOff(diagnostics, "sps_scc_extension_flag", sps->sps_scc_extension_flag, false,
                       row);
    }
    const HevcSpsRangeExtension &range = sps->rangeExtension;
    const HevcSpsSccExtension &scc = sps->sccExtension;
    // The four screen content elements are permitted or refused together, whereas extended
    // precision and bypass alignment each have a bit of their own.
    const bool sccTools = (row.tools & kScreenContentTools) != 0;
    return toolOff(diagnostics, "extended_precision_processing_flag",
                   range.extended_precision_processing_flag, (row.tools & kExtendedPrecision) != 0,
                   row) +
           toolOff(diagnostics, "cabac_bypass_alignment_enabled_flag",
                   range.cabac_bypass_alignment_enabled_flag, (row.tools & kCabacBypassAlign) != 0,
                   row) +
           toolOff(diagnostics, "sps_curr_pic_ref_enabled_flag", scc.sps_curr_pic_ref_enabled_flag,
                   sccTools, row) +
           toolOff(diagnostics, "palette_mode_enabled_flag", scc.palette_mode_enabled_flag,
                   sccTools, row) +
           toolOff(diagnostics, "motion_vector_resolution_control_idc",
                   scc.motion_vector_resolution_control_idc, sccTools, row) +
           toolOff(diagnostics, "intra_boundary_filtering_disabled_flag",
                   scc.intra_boundary_filtering_disabled_flag, sccTools, row);
}

// The first tile column narrower than 256 luma samples and the first row
// lower than 64 (ColumnWidthInLumaSamples, RowHeightInLumaSamples of 6.5.1).
int32_t checkTileSizes(HevcDiagnostics *diagnostics, const HevcPps *pps, const HevcSps *sps,
                       const PpsRule &row) {
    // Tile sizes are stored in CTBs; shifting by the CTB size's logarithm turns them into luma
    // samples.
    const uint32_t shift = sps->CtbLog2SizeY;
    int32_t findings = 0;
    // The second condition keeps i inside colWidth even if the stored column count exceeds the
    // array.
    for (uint32_t i = 0; i <= pps->num_tile_columns_minus1 && i < ZQPS_MAX_TILE_COLUMNS; ++i) {
        // Widened before the shift so that the product is formed in 64 bits. Three CTBs of 64
        // samples give 192, which is too narrow; four give 256, which passes.
        const int64_t width = int64_t{pps->colWidth[i]} << shift;
        if (width < 256) {
            // The width is already known to be under 256, so this call always yields a finding;
            // the picture width merely serves as the upper limit reported with it. The break then
            // holds the columns to a single finding, however many are narrow.
            findings += outside(diagnostics, ZQPS_element("ColumnWidthInLumaSamples", int32_t(i)),
                                width, 256, sps->pic_width_in_luma_samples, row);
            break;
        }
    }
    // Rows are searched separately, so a PPS can yield one finding for columns and one for rows.
    // With 16-sample CTBs a row of 3 gives 48 and is reported, while a row of 4 gives 64 and
    // passes.
    for (uint32_t j = 0; j <= pps->num_tile_rows_minus1 && j < ZQPS_MAX_TILE_ROWS; ++j) {
        const int64_t height = int64_t{pps->rowHeight[j]} << shift;
        if (height < 64) {
            findings += outside(diagnostics, ZQPS_element("RowHeightInLumaSamples", int32_t(j)),
                                height, 64, sps->pic_height_in_luma_samples, row);
            break;
        }
    }
    return findings;
}

// Applies one PPS rule to a PPS whose SPS the caller has already found present and valid.
int32_t checkPpsAgainst(HevcDiagnostics *diagnostics, const HevcPps *pps, const HevcSps *sps,
                        const PpsRule &row) {
    if ((row.tools & kMainFamily) != 0) {
        int32_t findings =
            toolOff(diagnostics, "pps_range_extension_flag", pps->pps_range_extension_flag, false,
                    row) +
            toolOff(diagnostics, "pps_scc_extension_flag", pps->pps_scc_extension_flag, false, row);
        // The least sizes concern tiles alone: a picture without tiles may itself be narrower than
        // 256 samples or lower than 64.
        if (pps->tiles_enabled_flag != 0) {
            findings += checkTileSizes(diagnostics, pps, sps, row);
        }
        return findings;
    }
    const HevcPpsSccExtension &scc = pps->sccExtension;
    // For profiles 9 and 11 this is true and the sum below is 0; for 4 and 5 it is false and each
    // of the three elements must be 0.
    const bool sccTools = (row.tools & kScreenContentTools) != 0;
    return toolOff(diagnostics, "pps_curr_pic_ref_enabled_flag", scc.pps_curr_pic_ref_enabled_flag,
                   sccTools, row) +
           toolOff(diagnostics, "residual_adaptive_colour_transform_enabled_flag",
                   scc.residual_adaptive_colour_transform_enabled_flag, sccTools, row) +
           toolOff(diagnostics, "pps_palette_predictor_initializers_present_flag",
                   scc.pps_palette_predictor_initializers_present_flag, sccTools, row);
}

} // namespace

// Turns the raw constraint bits into named flags, reading a bit only where a claimed profile gives
// it that meaning. The rest stay 0 from the initialiser, and the patterns are then matched against
// those zeros.
HevcProfileConstraints ZQPS_profileConstraints(const HevcSps *sps) {
    HevcProfileConstraints c{};
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    // The k-th of the 44 bits, general_max_12bit_constraint_flag the 0th.
    const auto bit = [&general](uint32_t k) {
        // The first bit in syntax order is the most significant of the 44, so k = 0 shifts by 43
        // and k = 9 by 34.
        return static_cast<uint8_t>((general.constraint_bits >> (43u - k)) & 1u);
    };
    if (claimsAnyOf(general, 4, 11)) {
        c.general_max_12bit_constraint_flag = bit(0);
        c.general_max_10bit_constraint_flag = bit(1);
        c.general_max_8bit_constraint_flag = bit(2);
        c.general_max_422chroma_constraint_flag = bit(3);
        c.general_max_420chroma_constraint_flag = bit(4);
        c.general_max_monochrome_constraint_flag = bit(5);
        c.general_intra_constraint_flag = bit(6);
        c.general_one_picture_only_constraint_flag = bit(7);
        c.general_lower_bit_rate_constraint_flag = bit(8);
        // Profile 4 is left out: if it is the sole claim, the 14-bit flag stays 0 whatever the
        // stream holds. Its rows have 'x' in that position, so the match does not depend on it.
        if (isClaimed(general, 5) || isClaimed(general, 9) || isClaimed(general, 10) ||
            isClaimed(general, 11)) {
            c.general_max_14bit_constraint_flag = bit(9);
        }
    } else if (isClaimed(general, 2)) {
        // Main 10 defines just this one of the flags, and it separates the Main 10 Still Picture
        // row from the plain Main 10 row.
        c.general_one_picture_only_constraint_flag = bit(7);
    }
    return c;
}

// Holds the SPS to every profile it claims and returns the number of findings; 0 also results when
// nothing could be checked.
int32_t ZQPS_checkSpsProfile(HevcDiagnostics *diagnostics, const HevcSps *sps) {
    const HevcProfileConstraints constraints = ZQPS_profileConstraints(sps);
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    // The profile numbers have the meanings of these tables in profile space 0 alone, so another
    // space is left unchecked.
    if (general.profile_space != 0) {
        return 0;
    }
    int32_t findings = 0;
    // One pass for each of the 32 compatibility flags; isClaimed also brings in
    // general_profile_idc.
    for (int32_t j = 0; j < 32; ++j) {
        if (!isClaimed(general, j)) {
            continue;
        }
        const ProfileRow *row = namedProfile(j, constraints);
        if (row != nullptr) {
            findings +=
                checkSpsFormat(diagnostics, sps, *row) + checkSpsTools(diagnostics, sps, *row);
            continue;
        }
        // Reached when no row fits. If profile 4 is claimed with every constraint flag 0, no
        // pattern matches, because its rows need either the intra or the lower bit rate flag, and
        // the combination itself becomes the finding. A claimed number absent from both tables,
        // such as 6, passes without one.
        for (const FlagFamily &family : kFlagFamilies) {
            if (family.profileIdc == j) {
                int64_t value = 0;
                const HevcElementName element = claimElement(general, j, &value);
                ZQPS_finding(diagnostics, ZQPS_reasonValue(ZQPS_FINDING_PROFILE, element, value,
                                                           family.rule, family.clause));
                ++findings;
            }
        }
    }
    return findings;
}

int32_t ZQPS_checkPpsProfile(HevcDiagnostics *diagnostics, const HevcPps *pps) {
    const HevcSps *sps = pps->sps;
    // The null test must come first, as the later operands read through sps. Without a valid SPS
    // there are no claims to check the PPS against.
    if (sps == nullptr || sps->valid == 0 || sps->profile_tier_level.general.profile_space != 0) {
        return 0;
    }
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    int32_t findings = 0;
    // Rules are chosen by profile number alone, so a PPS claimed for both 1 and 2 can report the
    // same element twice, once under each rule.
    for (const PpsRule &row : kPpsRules) {
        if (isClaimed(general, row.profileIdc)) {
            findings += checkPpsAgainst(diagnostics, pps, sps, row);
        }
    }
    // Tested once, outside the rule loop, so claiming several of the profiles 1 to 3 still gives a
    // single message. It is issued as a warning and is not added to the returned count.
    if (pps->tiles_enabled_flag != 0 && pps->entropy_coding_sync_enabled_flag != 0 &&
        claimsAnyOf(general, 1, 3)) {
        ZQPS_warning(diagnostics,
                     ZQPS_reasonValue(ZQPS_FINDING_PROFILE,
                                      ZQPS_element("entropy_coding_sync_enabled_flag"), 1,
                                      "tiles and wavefronts together, which the first edition's "
                                      "Main profiles forbid",
                                      "A.3.2"));
    }
    return findings;
}
