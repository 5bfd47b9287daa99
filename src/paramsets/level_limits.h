// SPDX-License-Identifier: MIT
// The general tier and level limits of H.265 Annex A (Tables A.8 and A.9 of
// the current edition; A.4.1, A.4.2): what a stream that says it conforms to
// a level may hold. A parameter set that breaks one still parses; each
// breach is a conformance finding of its unit, not a failure.
#ifndef ZQPS_LEVEL_LIMITS_H
#define ZQPS_LEVEL_LIMITS_H

#include <cstdint>

#include "bitstream/start_code.h"
#include "common/diagnostics.h"

struct HevcSps;
struct HevcPps;
struct HevcVps;
struct HevcVui;
struct HevcHrdParameters;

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
    uint32_t MinCrBase; // of the Main tier
    uint32_t MinCrBaseHigh;
};

// The smallest BitRate and CpbSize (E.3.3) over the SchedSelIdx values of
// the highest sub-layer of an hrd_parameters( ) structure, [0 NAL, 1 VCL]:
// a level limit on them holds when it holds for one SchedSelIdx. present 0
// where the structure has no such HRD.
struct HevcHrdLevelValues {
    uint8_t present[2];
    uint64_t BitRate[2]; // bits per second
    uint64_t CpbSize[2]; // bits
};

// What the level asks of the coded pictures of an SPS at its VUI's timing
// and HRD, worked out when the SPS is stored; all 0 without a VUI, and 0 in
// a field means nothing to check.
struct HevcSpsLevelBounds {
    HevcHrdLevelValues vuiHrd; // of the VUI's hrd_parameters( )
    // The most bytes an access unit may hold at the VUI's picture rate
    // (A.4.2), kept as ~bound so that a record never worked out (0) checks
    // nothing: an access unit breaks it when its length is above ~auBytesNot.
    uint32_t auBytesNot;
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

// The smallest BitRate and CpbSize of the highest sub-layer
// (maxSubLayers - 1) of an HRD structure.
HevcHrdLevelValues ZQPS_hrdLevelValues(const HevcHrdParameters *hrd, uint32_t maxSubLayers);

// Fills sps->vui.levelBounds from the SPS's profile, tier, level and
// picture size and from its VUI. Called while the SPS is parsed, behind its
// VUI.
void ZQPS_deriveSpsLevelBounds(HevcSps *sps, const HevcVui *vui);

// The level findings of a stored SPS: a general_level_idc that names no
// level, the High tier below level 4, the picture size, width and height
// against MaxLumaPs, the luma sample rate at the VUI's picture rate against
// MaxLumaSr, sps_max_dec_pic_buffering against MaxDpbSize, and the bit
// rate and CPB size of the VUI's HRD and of its VPS's first HRD (where that
// is the base layer's) against MaxBR and MaxCPB with the profile's factors.
// Each is kept as a finding in diagnostics; returns their number.
int32_t ZQPS_checkSpsLevel(HevcDiagnostics *diagnostics, const HevcSps *sps);

// The level findings of a stored PPS: its tile columns and rows against the
// level of its SPS. Returns their number.
int32_t ZQPS_checkPpsLevel(HevcDiagnostics *diagnostics, const HevcPps *pps);

// MaxSliceSegmentsPerPicture of general_level_idc (A.4.1), 0 for a value
// that names no level and for level 8.5.
uint32_t ZQPS_maxSliceSegments(int32_t generalLevelIdc);

// A slice segment of a picture beyond MaxSliceSegmentsPerPicture of its
// SPS's level (A.4.1), kept as a finding; count is the picture's segments.
ZQPS_COLD void ZQPS_findingSliceSegments(HevcDiagnostics *diagnostics, const HevcSps *sps,
                                         uint32_t count);

// An access unit above the bound of sps->vui.levelBounds: the exact sum of
// NumBytesInNalUnit over its base-layer NAL units (bytes.baseLayer) against
// the bound (A.4.2). Returns 1 when that is a finding (kept in diagnostics),
// else 0.
ZQPS_COLD int32_t ZQPS_checkAccessUnitSize(HevcDiagnostics *diagnostics, const HevcSps *sps,
                                           const HevcPacketBytes &bytes);

#endif
