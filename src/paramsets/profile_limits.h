// SPDX-License-Identifier: MIT
// What the profiles of H.265 A.3 allow the parameter sets of a stream to
// hold. A stream claims general_profile_idc and every profile j whose
// general_profile_compatibility_flag[ j ] is 1; the SPS and PPS are checked
// against each claimed profile this library knows:
//   Main, Main 10 (and Main 10 Still Picture), Main Still Picture (A.3.2 to
//   A.3.4): 4:2:0, their bit depths, no range or screen content extension,
//   one picture for the still picture ones, the least tile sizes (their
//   CtbLog2SizeY of 4 to 6 the SPS parse enforces for every profile);
//   the format range extensions (A.3.5), high throughput (A.3.6), screen
//   content coding (A.3.7) and high throughput screen content coding (A.3.8)
//   profiles, which the general constraint flags tell apart (Tables A.2 and
//   after): chroma format, bit depths and the tools each one leaves out.
// A set that uses more parses; each excess is a conformance finding of its
// unit. The multilayer and 3D profiles (their base layer has a profile of its
// own), reserved values and profile spaces other than 0 are not checked.
#ifndef ZQPS_PROFILE_LIMITS_H
#define ZQPS_PROFILE_LIMITS_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcSps;
struct HevcPps;

// The general constraint flags of profile_tier_level( ) (7.3.3) that name a
// profile within its family. Each is 0 where the SPS's profiles do not
// carry it (the bits are reserved then).
struct HevcProfileConstraints {
    uint8_t general_max_12bit_constraint_flag;
    uint8_t general_max_10bit_constraint_flag;
    uint8_t general_max_8bit_constraint_flag;
    uint8_t general_max_422chroma_constraint_flag;
    uint8_t general_max_420chroma_constraint_flag;
    uint8_t general_max_monochrome_constraint_flag;
    uint8_t general_intra_constraint_flag;
    uint8_t general_one_picture_only_constraint_flag;
    uint8_t general_lower_bit_rate_constraint_flag;
    uint8_t general_max_14bit_constraint_flag;
};

// The flags of the general profile of a parsed SPS, as its claimed profiles
// give them meaning.
HevcProfileConstraints ZQPS_profileConstraints(const HevcSps *sps);

// The two run once per parameter set, out of the way of the slice path.
//
// The profile findings of a stored SPS, kept in diagnostics; their number.
ZQPS_COLD int32_t ZQPS_checkSpsProfile(HevcDiagnostics *diagnostics, const HevcSps *sps);

// The profile findings of a stored PPS against the profiles its SPS claims:
// the extensions and least tile sizes of the Main profiles, the screen
// content tools outside the screen content profiles. Tiles together with
// wavefronts, which the first edition's Main profiles forbid, are a warning
// (the later editions allow them). Returns the number of findings, warnings
// not counted.
ZQPS_COLD int32_t ZQPS_checkPpsProfile(HevcDiagnostics *diagnostics, const HevcPps *pps);

#endif
