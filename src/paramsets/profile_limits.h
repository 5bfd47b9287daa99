// What the profiles of H.265 A.3 allow an SPS of the first edition's
// profiles to hold: Main (general_profile_idc 1) and Main Still Picture (3)
// 4:2:0 at 8 bits, Main 10 (2) 4:2:0 at 8 to 10 bits (A.3.2 to A.3.4). A set
// that uses more parses; each excess is a conformance finding of its unit.
// The range extension and later profiles (general_profile_idc 4 and above)
// are told apart by constraint flags this library does not keep: they are
// not checked.
#ifndef ZQPS_PROFILE_LIMITS_H
#define ZQPS_PROFILE_LIMITS_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcSps;

// The profile findings of a stored SPS, kept in diagnostics; their number.
int32_t ZQPS_checkSpsProfile(HevcDiagnostics *diagnostics, const HevcSps *sps);

#endif
