// SPDX-License-Identifier: MIT
#include "paramsets/level_limits.h"

#include <cstddef>

#include "bitstream/start_code.h"
#include "common/result.h"
#include "paramsets/hrd_parameters.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/vps.h"
#include "paramsets/vui.h"

namespace {

// Table A.8 (MaxLumaPs, MaxCPB, MaxSliceSegmentsPerPicture, MaxTileRows,
// MaxTileCols) and Table A.9 (MaxLumaSr, MaxBR, MinCrBase of the Main and
// the High tier), by level.
constexpr HevcLevelLimits kLevels[] = {
    {30, "1", 36864, 350, 0, 16, 1, 1, 552960, 128, 0, 2, 0},
    {60, "2", 122880, 1500, 0, 16, 1, 1, 3686400, 1500, 0, 2, 0},
    {63, "2.1", 245760, 3000, 0, 20, 1, 1, 7372800, 3000, 0, 2, 0},
    {90, "3", 552960, 6000, 0, 30, 2, 2, 16588800, 6000, 0, 2, 0},
    {93, "3.1", 983040, 10000, 0, 40, 3, 3, 33177600, 10000, 0, 2, 0},
    {120, "4", 2228224, 12000, 30000, 75, 5, 5, 66846720, 12000, 30000, 4, 4},
    {123, "4.1", 2228224, 20000, 50000, 75, 5, 5, 133693440, 20000, 50000, 4, 4},
    {150, "5", 8912896, 25000, 100000, 200, 11, 10, 267386880, 25000, 100000, 6, 4},
    {153, "5.1", 8912896, 40000, 160000, 200, 11, 10, 534773760, 40000, 160000, 8, 4},
    {156, "5.2", 8912896, 60000, 240000, 200, 11, 10, 1069547520, 60000, 240000, 8, 4},
    {180, "6", 35651584, 60000, 240000, 600, 22, 20, 1069547520, 60000, 240000, 8, 4},
    {183, "6.1", 35651584, 120000, 480000, 600, 22, 20, 2139095040, 120000, 480000, 8, 4},
    {186, "6.2", 35651584, 240000, 800000, 600, 22, 20, 4278190080u, 240000, 800000, 6, 4},
};

// The factors of a profile (the table of A.4.2 in the current edition):
// CpbVclFactor and CpbNalFactor scale MaxCPB, and times HbrFactor MaxBR
// (their units being 1000 bits); FormatCapabilityFactor and
// MinCrScaleFactor scale the access unit size bound. The profiles are told
// apart by general_profile_idc alone, so each row holds the most that a
// profile of that general_profile_idc allows: the largest factors, the
// smallest MinCrScaleFactor, and HbrFactor 2 where an intra or high
// throughput profile of it may lift general_lower_bit_rate_constraint_flag.
// A bound so taken never finds a breach where the stream's own profile has
// none.
struct ProfileFactors {
    int32_t profile_idc;
    uint32_t CpbVclFactor;
    uint32_t CpbNalFactor;
    uint32_t HbrFactor;
    double FormatCapabilityFactor;
    double MinCrScaleFactor;
};

constexpr ProfileFactors kProfiles[] = {
    {1, 1000, 1100, 1, 1.5, 1.0},   // Main
    {2, 1000, 1100, 1, 1.875, 1.0}, // Main 10
    {3, 1000, 1100, 1, 1.5, 1.0},   // Main Still Picture
    {4, 4000, 4400, 2, 6.0, 0.5},   // format range extensions: up to Main 4:4:4 16 Intra
    {5, 4000, 4400, 2, 6.0, 0.5},   // high throughput: up to High Throughput 4:4:4 16 Intra
    {9, 2500, 2750, 1, 3.75, 0.5},  // screen content: up to Screen-Extended Main 4:4:4 10
    {11, 3500, 3850, 2, 5.25, 0.5}, // up to Screen-Extended High Throughput 4:4:4 14
};

// The factors of a profile; null for a profile space other than 0, and for
// the multi-layer profiles and values that name no profile (nothing is
// checked against them).
const ProfileFactors *profileFactors(const HevcProfileTierLevelEntry &general) {
    if (general.profile_space != 0) {
        return nullptr;
    }
    for (const ProfileFactors &profile : kProfiles) {
        if (profile.profile_idc == general.profile_idc) {
            return &profile;
        }
    }
    return nullptr;
}

// The first level from which the tiers have a High tier (A.4.1: levels
// below 4 have the Main tier only).
constexpr int32_t kFirstHighTierLevelIdc = 120;

// Floor( Sqrt( 8 * MaxLumaPs ) ): the largest width or height (A.4.1).
uint64_t maxDimension(uint64_t maxLumaPs) {
    const uint64_t square = 8u * maxLumaPs;
    uint64_t root = 0;
    while ((root + 1) * (root + 1) <= square) {
        ++root;
    }
    return root;
}

uint64_t picSizeInSamplesY(const HevcSps *sps) {
    return uint64_t{sps->pic_width_in_luma_samples} * sps->pic_height_in_luma_samples;
}

// sps_max_dec_pic_buffering_minus1 + 1 of the highest sub-layer.
uint32_t dpbOfHighestSubLayer(const HevcSps *sps) {
    const uint32_t top = sps->sps_max_sub_layers == 0 ? 0u : sps->sps_max_sub_layers - 1u;
    return sps
        ->sps_max_dec_pic_buffering[top < ZQPS_MAX_SUB_LAYERS ? top : ZQPS_MAX_SUB_LAYERS - 1];
}

// The picture rate an SPS gives: time_scale / num_units_in_tick ticks a
// second, ticksPerPicture ticks a picture; ticksPerSecond 0 when unknown.
struct PictureRate {
    uint64_t ticksPerSecond; // time_scale, in units of 1 / num_units_in_tick
    uint64_t ticksPerPicture;
    bool fromVps;
};

PictureRate pictureRate(const HevcSps *sps) {
    PictureRate rate{0, 1, false};
    const HevcSpsVuiInfo &vui = sps->vui;
    if (vui.vui_timing_info_present_flag != 0 && vui.vui_num_units_in_tick != 0) {
        rate.ticksPerSecond = vui.vui_time_scale;
        rate.ticksPerPicture = vui.vui_num_units_in_tick;
    } else if (sps->vps != nullptr && sps->vps->valid == 1 &&
               sps->vps->vps_timing_info_present_flag != 0 &&
               sps->vps->vps_num_units_in_tick != 0) {
        rate.ticksPerSecond = sps->vps->vps_time_scale;
        rate.ticksPerPicture = sps->vps->vps_num_units_in_tick;
        rate.fromVps = true;
    }
    const HevcSubLayerHrd &highest = vui.hrd.highest;
    if (!rate.fromVps && vui.hrd.valid != 0 && highest.fixed_pic_rate_within_cvs_flag != 0) {
        rate.ticksPerPicture *= uint64_t{highest.elemental_duration_in_tc_minus1} + 1u;
    }
    return rate;
}

void levelFinding(HevcDiagnostics *diagnostics, const char *element, int64_t value, int64_t lo,
                  int64_t hi, const char *rule, const char *clause) {
    ZQPS_finding(diagnostics, ZQPS_reasonRangeRule(ZQPS_FINDING_LEVEL_LIMIT, ZQPS_element(element),
                                                   value, lo, hi, rule, clause));
}

// The bit rate and CPB size of one HRD structure against the tier and level
// of general (A.4.1, A.4.2): for each of the NAL and the VCL HRD, one
// SchedSelIdx at least within CpbBr{Nal,Vcl}Factor * MaxBR and
// Cpb{Nal,Vcl}Factor * MaxCPB. Returns the findings kept.
int32_t checkHrdLevel(HevcDiagnostics *diagnostics, const HevcHrdLevelValues &hrd,
                      const HevcProfileTierLevelEntry &general, const char *const names[4]) {
    const HevcLevelLimits *level = ZQPS_levelLimits(general.level_idc);
    const ProfileFactors *profile = profileFactors(general);
    if (level == nullptr || profile == nullptr) {
        return 0;
    }
    const bool high = general.tier_flag != 0;
    const uint64_t maxBr = high ? level->MaxBrHigh : level->MaxBrMain;
    const uint64_t maxCpb = high ? level->MaxCpbHigh : level->MaxCpbMain;
    if (maxBr == 0 || maxCpb == 0) {
        return 0; // the High tier below level 4 has its own finding
    }
    int32_t findings = 0;
    for (int k = 0; k < 2; ++k) {
        if (hrd.present[k] == 0) {
            continue;
        }
        const uint64_t cpbFactor = k == 0 ? profile->CpbNalFactor : profile->CpbVclFactor;
        const uint64_t brLimit = cpbFactor * profile->HbrFactor * maxBr;
        const uint64_t cpbLimit = cpbFactor * maxCpb;
        if (hrd.BitRate[k] > brLimit) {
            levelFinding(diagnostics, names[2 * k], static_cast<int64_t>(hrd.BitRate[k]), 0,
                         static_cast<int64_t>(brLimit),
                         k == 0 ? "above CpbBrNalFactor * MaxBR of the tier and level for every "
                                  "SchedSelIdx"
                                : "above CpbBrVclFactor * MaxBR of the tier and level for every "
                                  "SchedSelIdx",
                         "A.4.2");
            ++findings;
        }
        if (hrd.CpbSize[k] > cpbLimit) {
            levelFinding(diagnostics, names[2 * k + 1], static_cast<int64_t>(hrd.CpbSize[k]), 0,
                         static_cast<int64_t>(cpbLimit),
                         k == 0 ? "above CpbNalFactor * MaxCPB of the tier and level for every "
                                  "SchedSelIdx"
                                : "above CpbVclFactor * MaxCPB of the tier and level for every "
                                  "SchedSelIdx",
                         "A.4.1");
            ++findings;
        }
    }
    return findings;
}

constexpr const char *kSpsHrdNames[4] = {
    "BitRate of the VUI's NAL HRD", "CpbSize of the VUI's NAL HRD", "BitRate of the VUI's VCL HRD",
    "CpbSize of the VUI's VCL HRD"};
constexpr const char *kVpsHrdNames[4] = {
    "BitRate of the VPS's NAL HRD", "CpbSize of the VPS's NAL HRD", "BitRate of the VPS's VCL HRD",
    "CpbSize of the VPS's VCL HRD"};

// The access unit size bound of A.4.2 in bytes, or 0 where it is not known.
// For access unit n > 0 it is FormatCapabilityFactor * MaxLumaSr *
// ( AuCpbRemovalTime[ n ] - AuCpbRemovalTime[ n - 1 ] ) / MinCr, for
// access unit 0 FormatCapabilityFactor * ( Max( PicSizeInSamplesY, fR *
// MaxLumaSr ) + MaxLumaSr * ( AuCpbRemovalTime[ 0 ] -
// AuNominalRemovalTime[ 0 ] ) ) / MinCr, fR being 1 / 300. The library
// does not know which access unit begins the bitstream nor the removal
// times the HRD's SEI messages would give, so the bound is the larger of
// the two forms, with the removal time distance as long as a picture can
// last at the VUI's rate:
//  - a clock tick (vui_num_units_in_tick / vui_time_scale) a picture, or
//    elemental_duration_in_tc_minus1 + 1 ticks where the highest
//    sub-layer has a fixed picture rate;
//  - three times that where frame_field_info_present_flag lets pic_struct
//    show a picture for two or three periods (frame doubling and
//    tripling, a field repeated), and for field pictures, whose ticks may
//    count frames;
//  - no bound at all under a low-delay HRD: a picture removed late from
//    the CPB has no limit to its distance from the one before, and with it
//    AuCpbRemovalTime[ 0 ] - AuNominalRemovalTime[ 0 ] is not 0.
// The largest distance takes the largest bound, so an access unit above it
// is above the bound whatever the removal times are.
uint32_t auBytesBound(const HevcSps *sps, const HevcVui *vui, const HevcLevelLimits &level,
                      const ProfileFactors &profile) {
    if (vui->vui_timing_info_present_flag == 0 || vui->vui_num_units_in_tick == 0 ||
        vui->vui_time_scale == 0) {
        return 0;
    }
    const uint32_t top = sps->sps_max_sub_layers == 0 ? 0u : sps->sps_max_sub_layers - 1u;
    const HevcSubLayerHrd &subLayer =
        vui->hrd_parameters.sub_layer[top < ZQPS_MAX_SUB_LAYERS ? top : ZQPS_MAX_SUB_LAYERS - 1];
    const bool hrd = vui->vui_hrd_parameters_present_flag != 0 &&
                     (vui->hrd_parameters.nal_hrd_parameters_present_flag != 0 ||
                      vui->hrd_parameters.vcl_hrd_parameters_present_flag != 0);
    if (hrd && subLayer.low_delay_hrd_flag != 0) {
        return 0;
    }
    double ticks = 1.0;
    if (hrd && subLayer.fixed_pic_rate_within_cvs_flag != 0) {
        ticks = static_cast<double>(subLayer.elemental_duration_in_tc_minus1) + 1.0;
    }
    if (vui->frame_field_info_present_flag != 0 || vui->field_seq_flag != 0) {
        ticks *= 3.0;
    }
    const double maxLumaSr = static_cast<double>(level.MaxLumaSr);
    const double distance = ticks * vui->vui_num_units_in_tick / vui->vui_time_scale;
    double samples = static_cast<double>(picSizeInSamplesY(sps));
    if (samples < maxLumaSr / 300.0) {
        samples = maxLumaSr / 300.0;
    }
    if (samples < maxLumaSr * distance) {
        samples = maxLumaSr * distance;
    }
    const uint32_t minCrBase =
        sps->profile_tier_level.general.tier_flag != 0 ? level.MinCrBaseHigh : level.MinCrBase;
    double minCr = minCrBase * profile.MinCrScaleFactor / profile.HbrFactor;
    if (minCr < 1.0) {
        minCr = 1.0;
    }
    const double bytes = profile.FormatCapabilityFactor * samples / minCr;
    // A bound above the longest packet checks nothing.
    return bytes >= 4294967295.0 ? 0u : static_cast<uint32_t>(bytes);
}

} // namespace

HevcHrdLevelValues ZQPS_hrdLevelValues(const HevcHrdParameters *hrd, uint32_t maxSubLayers) {
    HevcHrdLevelValues values{};
    const uint32_t top = maxSubLayers == 0 ? 0u : maxSubLayers - 1u;
    const HevcSubLayerHrd &subLayer =
        hrd->sub_layer[top < ZQPS_MAX_SUB_LAYERS ? top : ZQPS_MAX_SUB_LAYERS - 1];
    const uint8_t present[2] = {hrd->nal_hrd_parameters_present_flag,
                                hrd->vcl_hrd_parameters_present_flag};
    const uint32_t count = subLayer.cpb_cnt_minus1 < ZQPS_MAX_CPB_COUNT
                               ? subLayer.cpb_cnt_minus1 + 1u
                               : static_cast<uint32_t>(ZQPS_MAX_CPB_COUNT);
    const uint32_t bitRateShift = 6u + (hrd->bit_rate_scale & 15u);
    const uint32_t cpbSizeShift = 4u + (hrd->cpb_size_scale & 15u);
    for (int k = 0; k < 2; ++k) {
        if (present[k] == 0) {
            continue;
        }
        values.present[k] = 1;
        values.BitRate[k] = UINT64_MAX;
        values.CpbSize[k] = UINT64_MAX;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t bitRate = (uint64_t{subLayer.bit_rate_value_minus1[k][i]} + 1u)
                                     << bitRateShift;
            const uint64_t cpbSize = (uint64_t{subLayer.cpb_size_value_minus1[k][i]} + 1u)
                                     << cpbSizeShift;
            values.BitRate[k] = bitRate < values.BitRate[k] ? bitRate : values.BitRate[k];
            values.CpbSize[k] = cpbSize < values.CpbSize[k] ? cpbSize : values.CpbSize[k];
        }
    }
    return values;
}

void ZQPS_deriveSpsLevelBounds(HevcSps *sps, const HevcVui *vui) {
    HevcSpsLevelBounds bounds{};
    if (vui->vui_hrd_parameters_present_flag != 0) {
        bounds.vuiHrd = ZQPS_hrdLevelValues(&vui->hrd_parameters, sps->sps_max_sub_layers);
    }
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    const HevcLevelLimits *level = ZQPS_levelLimits(general.level_idc);
    const ProfileFactors *profile = profileFactors(general);
    if (level != nullptr && profile != nullptr &&
        (general.tier_flag == 0 || level->MaxBrHigh != 0)) {
        const uint32_t bound = auBytesBound(sps, vui, *level, *profile);
        bounds.auBytesNot = bound == 0 ? 0u : ~bound; // 0: no length is above ~0
    }
    sps->vui.levelBounds = bounds;
}

uint32_t ZQPS_maxSliceSegments(int32_t generalLevelIdc) {
    const HevcLevelLimits *level = ZQPS_levelLimits(generalLevelIdc);
    return level == nullptr ? 0u : level->MaxSliceSegmentsPerPicture;
}

const HevcLevelLimits *ZQPS_levelLimits(int32_t generalLevelIdc) {
    for (const HevcLevelLimits &level : kLevels) {
        if (level.general_level_idc == generalLevelIdc) {
            return &level;
        }
    }
    return nullptr;
}

uint32_t ZQPS_maxDpbSize(const HevcLevelLimits &level, uint64_t picSizeInSamplesY) {
    constexpr uint32_t kMaxDpbPicBuf = 6;
    const uint64_t maxLumaPs = level.MaxLumaPs;
    uint32_t size = kMaxDpbPicBuf;
    if (picSizeInSamplesY <= (maxLumaPs >> 2)) {
        size = 4 * kMaxDpbPicBuf;
    } else if (picSizeInSamplesY <= (maxLumaPs >> 1)) {
        size = 2 * kMaxDpbPicBuf;
    } else if (picSizeInSamplesY <= ((3 * maxLumaPs) >> 2)) {
        size = (4 * kMaxDpbPicBuf) / 3;
    }
    return size < 16u ? size : 16u;
}

int32_t ZQPS_checkSpsLevel(HevcDiagnostics *diagnostics, const HevcSps *sps) {
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    const int32_t levelIdc = general.level_idc;
    if (ZQPS_isUnconstrainedLevel(levelIdc)) {
        return 0;
    }
    const HevcLevelLimits *level = ZQPS_levelLimits(levelIdc);
    if (level == nullptr) {
        ZQPS_finding(diagnostics,
                     ZQPS_reasonValue(ZQPS_FINDING_LEVEL_LIMIT, ZQPS_element("general_level_idc"),
                                      levelIdc, "names no level of H.265", "A.4.1"));
        return 1;
    }
    int32_t findings = 0;
    if (general.tier_flag != 0 && levelIdc < kFirstHighTierLevelIdc) {
        levelFinding(diagnostics, "general_tier_flag", 1, 0, 0,
                     "the High tier below level 4, which has the Main tier only", "A.4.1");
        ++findings;
    }
    const uint64_t size = picSizeInSamplesY(sps);
    if (size > level->MaxLumaPs) {
        levelFinding(diagnostics, "PicSizeInSamplesY", static_cast<int64_t>(size), 0,
                     static_cast<int64_t>(level->MaxLumaPs), "above MaxLumaPs of general_level_idc",
                     "A.4.1");
        ++findings;
    }
    const uint64_t side = maxDimension(level->MaxLumaPs);
    if (sps->pic_width_in_luma_samples > side) {
        levelFinding(diagnostics, "pic_width_in_luma_samples", sps->pic_width_in_luma_samples, 1,
                     static_cast<int64_t>(side), "above Sqrt( 8 * MaxLumaPs ) of general_level_idc",
                     "A.4.1");
        ++findings;
    }
    if (sps->pic_height_in_luma_samples > side) {
        levelFinding(diagnostics, "pic_height_in_luma_samples", sps->pic_height_in_luma_samples, 1,
                     static_cast<int64_t>(side), "above Sqrt( 8 * MaxLumaPs ) of general_level_idc",
                     "A.4.1");
        ++findings;
    }
    // The luma sample rate where the picture rate is known: a picture per
    // clock tick of the VUI (E.3.1), or of the VPS when the VUI has none,
    // or per elemental duration where the highest sub-layer has a fixed
    // picture rate.
    const PictureRate rate = pictureRate(sps);
    if (rate.ticksPerSecond != 0 &&
        size * rate.ticksPerSecond > level->MaxLumaSr * rate.ticksPerPicture) {
        levelFinding(diagnostics, "luma sample rate",
                     static_cast<int64_t>(size * rate.ticksPerSecond / rate.ticksPerPicture), 0,
                     static_cast<int64_t>(level->MaxLumaSr),
                     rate.fromVps ? "PicSizeInSamplesY at the VPS's picture rate above MaxLumaSr "
                                    "of general_level_idc"
                                  : "PicSizeInSamplesY at the VUI's picture rate above MaxLumaSr "
                                    "of general_level_idc",
                     "A.4.2");
        ++findings;
    }
    const uint32_t dpb = dpbOfHighestSubLayer(sps);
    const uint32_t maxDpb = ZQPS_maxDpbSize(*level, size);
    if (dpb > maxDpb) {
        levelFinding(diagnostics, "sps_max_dec_pic_buffering_minus1 + 1", dpb, 1, maxDpb,
                     "above MaxDpbSize of general_level_idc for the picture size", "A.4.2");
        ++findings;
    }
    findings += checkHrdLevel(diagnostics, sps->vui.levelBounds.vuiHrd, general, kSpsHrdNames);
    // The VPS's first HRD structure, where it is the base layer's (layer
    // set 0), under the VPS's own tier and level.
    const HevcVps *vps = sps->vps;
    if (vps != nullptr && vps->valid != 0 && vps->vps_num_hrd_parameters != 0 &&
        vps->hrd_layer_set_idx[0] == 0) {
        findings += checkHrdLevel(
            diagnostics, ZQPS_hrdLevelValues(&vps->hrd_parameters[0], vps->vps_max_sub_layers),
            vps->profile_tier_level.general, kVpsHrdNames);
    }
    return findings;
}

int32_t ZQPS_checkPpsLevel(HevcDiagnostics *diagnostics, const HevcPps *pps) {
    const HevcSps *sps = pps->sps;
    if (sps == nullptr || pps->tiles_enabled_flag == 0) {
        return 0;
    }
    const HevcLevelLimits *level = ZQPS_levelLimits(sps->profile_tier_level.general.level_idc);
    if (level == nullptr) {
        return 0; // the SPS has its own finding, or names level 8.5
    }
    int32_t findings = 0;
    if (pps->num_tile_columns_minus1 >= level->MaxTileCols) {
        levelFinding(diagnostics, "num_tile_columns_minus1", pps->num_tile_columns_minus1, 0,
                     level->MaxTileCols - 1, "more tile columns than MaxTileCols of the level",
                     "A.4.1");
        ++findings;
    }
    if (pps->num_tile_rows_minus1 >= level->MaxTileRows) {
        levelFinding(diagnostics, "num_tile_rows_minus1", pps->num_tile_rows_minus1, 0,
                     level->MaxTileRows - 1, "more tile rows than MaxTileRows of the level",
                     "A.4.1");
        ++findings;
    }
    return findings;
}

void ZQPS_findingSliceSegments(HevcDiagnostics *diagnostics, const HevcSps *sps, uint32_t count) {
    const uint32_t limit = ZQPS_maxSliceSegments(sps->profile_tier_level.general.level_idc);
    levelFinding(diagnostics, "slice segments of the picture", count, 1, limit,
                 "more slice segments than MaxSliceSegmentsPerPicture of the level", "A.4.1");
}

int32_t ZQPS_checkAccessUnitSize(HevcDiagnostics *diagnostics, const HevcSps *sps,
                                 const HevcPacketBytes &bytes) {
    const uint32_t bound = ~sps->vui.levelBounds.auBytesNot;
    // NumBytesInNalUnit of every unit of the base layer.
    const uint64_t sum = bytes.baseLayer;
    const bool picture = bytes.picture;
    if (!picture || sum <= bound) {
        return 0;
    }
    levelFinding(diagnostics, "NumBytesInNalUnit of the access unit", static_cast<int64_t>(sum), 0,
                 bound,
                 "above FormatCapabilityFactor * MaxLumaSr * the picture's time at the VUI's rate "
                 "/ MinCr",
                 "A.4.2");
    return 1;
}
