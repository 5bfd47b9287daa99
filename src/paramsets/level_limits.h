// The general tier and level limits of H.265 Annex A (Tables A.8 and A.9 of
// the current edition; A.4.1, A.4.2): what a stream that says it conforms to
// a level may hold. A parameter set that breaks one still parses; each
// breach is a conformance finding of its unit, not a failure.
#ifndef ZQPS_LEVEL_LIMITS_H
#define ZQPS_LEVEL_LIMITS_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcSps;
struct HevcPps;

// One level's limits. MaxCPB and MaxBR in units of 1000 bits (CpbBrVclFactor
// 1000; the NAL HRD's factor is 1100), 0 where the tier has no such level.
struct HevcLevelLimits {
    int32_t general_level_idc; // 30 times the level number
    const char *name;          // "3.1"
    uint64_t MaxLumaPs;        // samples
    uint32_t MaxCpbMain;
    uint32_t MaxCpbHigh;
    uint32_t MaxSliceSegmentsPerPicture;
    uint32_t MaxTileRows;
    uint32_t MaxTileCols;
    uint64_t MaxLumaSr; // samples per second
    uint32_t MaxBrMain;
    uint32_t MaxBrHigh;
    uint32_t MinCrBase;
};

// The limits of general_level_idc, or null when the value names no level.
// Level 8.5 (general_level_idc 255) has no limits: it also gives null, and
// ZQPS_isUnconstrainedLevel tells it apart.
const HevcLevelLimits *ZQPS_levelLimits(int32_t generalLevelIdc);
inline bool ZQPS_isUnconstrainedLevel(int32_t generalLevelIdc) {
    return generalLevelIdc == 255;
}

// MaxDpbSize of A.4.2 for a picture of picSizeInSamplesY luma samples at a
// level (maxDpbPicBuf 6).
uint32_t ZQPS_maxDpbSize(const HevcLevelLimits &level, uint64_t picSizeInSamplesY);

// The level findings of a stored SPS: a general_level_idc that names no
// level, the High tier below level 4, the picture size, width and height
// against MaxLumaPs, the luma sample rate at the VUI's picture rate against
// MaxLumaSr, and sps_max_dec_pic_buffering against MaxDpbSize. Each
// is kept as a finding in diagnostics; returns their number.
int32_t ZQPS_checkSpsLevel(HevcDiagnostics *diagnostics, const HevcSps *sps);

// The level findings of a stored PPS: its tile columns and rows against the
// level of its SPS. Returns their number.
int32_t ZQPS_checkPpsLevel(HevcDiagnostics *diagnostics, const HevcPps *pps);

#endif
