#include "paramsets/level_limits.h"

#include <cstddef>

#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"

namespace {

// Table A.8 (MaxLumaPs, MaxCPB, MaxSliceSegmentsPerPicture, MaxTileRows,
// MaxTileCols) and Table A.9 (MaxLumaSr, MaxBR, MinCrBase), by level.
constexpr HevcLevelLimits kLevels[] = {
    {30, "1", 36864, 350, 0, 16, 1, 1, 552960, 128, 0, 2},
    {60, "2", 122880, 1500, 0, 16, 1, 1, 3686400, 1500, 0, 2},
    {63, "2.1", 245760, 3000, 0, 20, 1, 1, 7372800, 3000, 0, 2},
    {90, "3", 552960, 6000, 0, 30, 2, 2, 16588800, 6000, 0, 2},
    {93, "3.1", 983040, 10000, 0, 40, 3, 3, 33177600, 10000, 0, 2},
    {120, "4", 2228224, 12000, 30000, 75, 5, 5, 66846720, 12000, 30000, 4},
    {123, "4.1", 2228224, 20000, 50000, 75, 5, 5, 133693440, 20000, 50000, 4},
    {150, "5", 8912896, 25000, 100000, 200, 11, 10, 267386880, 25000, 100000, 6},
    {153, "5.1", 8912896, 40000, 160000, 200, 11, 10, 534773760, 40000, 160000, 8},
    {156, "5.2", 8912896, 60000, 240000, 200, 11, 10, 1069547520, 60000, 240000, 8},
    {180, "6", 35651584, 60000, 240000, 600, 22, 20, 1069547520, 60000, 240000, 8},
    {183, "6.1", 35651584, 120000, 480000, 600, 22, 20, 2139095040, 120000, 480000, 8},
    {186, "6.2", 35651584, 240000, 800000, 600, 22, 20, 4278190080u, 240000, 800000, 6},
};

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

void levelFinding(HevcDiagnostics *diagnostics, const char *element, int64_t value, int64_t lo,
                  int64_t hi, const char *rule, const char *clause) {
    ZQPS_finding(diagnostics, ZQPS_reasonRangeRule(ZQPS_FINDING_LEVEL_LIMIT, ZQPS_element(element),
                                                   value, lo, hi, rule, clause));
}

} // namespace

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
    // The luma sample rate where the VUI gives the picture rate: a picture
    // per clock tick, vui_time_scale / vui_num_units_in_tick a second (E.3.1).
    const HevcSpsVuiInfo &vui = sps->vui;
    if (vui.vui_timing_info_present_flag != 0 && vui.vui_num_units_in_tick != 0 &&
        size * vui.vui_time_scale > level->MaxLumaSr * vui.vui_num_units_in_tick) {
        levelFinding(diagnostics, "luma sample rate",
                     static_cast<int64_t>(size * vui.vui_time_scale / vui.vui_num_units_in_tick), 0,
                     static_cast<int64_t>(level->MaxLumaSr),
                     "PicSizeInSamplesY at the VUI's picture rate above MaxLumaSr of "
                     "general_level_idc",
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
