#include "paramsets/profile_limits.h"

#include "common/result.h"
#include "paramsets/sps.h"

namespace {

constexpr int32_t kMain = 1;
constexpr int32_t kMain10 = 2;
constexpr int32_t kMainStillPicture = 3;

void profileFinding(HevcDiagnostics *diagnostics, const char *element, int64_t value, int64_t lo,
                    int64_t hi, const char *rule) {
    ZQPS_finding(diagnostics, ZQPS_reasonRangeRule(ZQPS_FINDING_PROFILE, ZQPS_element(element),
                                                   value, lo, hi, rule, "A.3"));
}

} // namespace

int32_t ZQPS_checkSpsProfile(HevcDiagnostics *diagnostics, const HevcSps *sps) {
    const HevcProfileTierLevelEntry &general = sps->profile_tier_level.general;
    const int32_t idc = general.profile_idc;
    if (general.profile_space != 0 ||
        (idc != kMain && idc != kMain10 && idc != kMainStillPicture)) {
        return 0;
    }
    const char *rule = idc == kMain10 ? "more than the Main 10 profile allows"
                                      : "more than the Main profiles allow";
    const int64_t maxBitDepthMinus8 = idc == kMain10 ? 2 : 0;
    int32_t findings = 0;
    if (sps->chroma_format_idc != 1) {
        profileFinding(diagnostics, "chroma_format_idc", sps->chroma_format_idc, 1, 1, rule);
        ++findings;
    }
    if (sps->bit_depth_luma_minus8 > maxBitDepthMinus8) {
        profileFinding(diagnostics, "bit_depth_luma_minus8", sps->bit_depth_luma_minus8, 0,
                       maxBitDepthMinus8, rule);
        ++findings;
    }
    if (sps->bit_depth_chroma_minus8 > maxBitDepthMinus8) {
        profileFinding(diagnostics, "bit_depth_chroma_minus8", sps->bit_depth_chroma_minus8, 0,
                       maxBitDepthMinus8, rule);
        ++findings;
    }
    return findings;
}
