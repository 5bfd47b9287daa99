// SPDX-License-Identifier: MIT
// nal_unit_type values (H.265 Table 7-1) and slice_type values (Table 7-7).
#ifndef ZQPS_NAL_UNIT_TYPES_H
#define ZQPS_NAL_UNIT_TYPES_H

#include <cstdint>

// Gives names to the unit and slice type codes and sorts a unit type into slice segment, IRAP, IDR
// or BLA by comparing numbers, so the range tests rely on the values of the constants at their
// ends. The IDR and BLA types lie inside both the IRAP range and the upper slice segment range.
// The table of printable names is indexed by the number itself and also covers values that have no
// constant.
enum : uint8_t {
    ZQPS_NAL_TRAIL_N = 0,
    ZQPS_NAL_TSA_N = 2,
    ZQPS_NAL_TSA_R = 3,
    ZQPS_NAL_STSA_N = 4,
    ZQPS_NAL_STSA_R = 5,
    ZQPS_NAL_RADL_N = 6,
    ZQPS_NAL_RADL_R = 7,
    ZQPS_NAL_RASL_N = 8,
    ZQPS_NAL_RASL_R = 9,
    ZQPS_NAL_BLA_W_LP = 16,
    ZQPS_NAL_BLA_W_RADL = 17,
    ZQPS_NAL_BLA_N_LP = 18,
    ZQPS_NAL_IDR_W_RADL = 19,
    ZQPS_NAL_IDR_N_LP = 20,
    ZQPS_NAL_CRA_NUT = 21,
    ZQPS_NAL_RSV_IRAP_23 = 23,
    ZQPS_NAL_VPS = 32,
    ZQPS_NAL_SPS = 33,
    ZQPS_NAL_PPS = 34,
    ZQPS_NAL_AUD = 35,
    ZQPS_NAL_EOS = 36,
    ZQPS_NAL_EOB = 37,
    ZQPS_NAL_FD = 38,
    ZQPS_NAL_PREFIX_SEI = 39,
    ZQPS_NAL_SUFFIX_SEI = 40,
};

// These values overlap the unit types: 2 is both ZQPS_SLICE_I and ZQPS_NAL_TSA_N, and the compiler
// does not tell them apart in a uint8_t.
enum : uint8_t { ZQPS_SLICE_B = 0, ZQPS_SLICE_P = 1, ZQPS_SLICE_I = 2 };

// The slice segment types that the parser handles: 0 to 9 and 16 to 21.
inline bool ZQPS_isSliceSegment(uint8_t type) {
    // Type 1 has no constant but passes through the lower range; 10 to 15 fall between the two
    // ranges and are refused.
    return type <= ZQPS_NAL_RASL_R || (type >= ZQPS_NAL_BLA_W_LP && type <= ZQPS_NAL_CRA_NUT);
}
// IRAP pictures, reserved types included (16 to 23).
inline bool ZQPS_isIrap(uint8_t type) {
    // Types 22 and 23 pass here although ZQPS_isSliceSegment refuses them, so neither test can
    // stand in for the other.
    return type >= ZQPS_NAL_BLA_W_LP && type <= ZQPS_NAL_RSV_IRAP_23;
}
inline bool ZQPS_isIdr(uint8_t type) {
    return type == ZQPS_NAL_IDR_W_RADL || type == ZQPS_NAL_IDR_N_LP;
}
inline bool ZQPS_isBla(uint8_t type) {
    return type >= ZQPS_NAL_BLA_W_LP && type <= ZQPS_NAL_BLA_N_LP;
}

// The name of a nal_unit_type as H.265 Table 7-1 gives it; "?" outside 0 to
// 63.
inline const char *ZQPS_nalUnitTypeName(int32_t type) {
    // An entry's position is its type value, so one left out would shift the names behind it;
    // entry 39, for example, is PREFIX_SEI_NUT.
    static const char *const kNames[64] = {
        "TRAIL_N",        "TRAIL_R",     "TSA_N",          "TSA_R",          "STSA_N",
        "STSA_R",         "RADL_N",      "RADL_R",         "RASL_N",         "RASL_R",
        "RSV_VCL_N10",    "RSV_VCL_R11", "RSV_VCL_N12",    "RSV_VCL_R13",    "RSV_VCL_N14",
        "RSV_VCL_R15",    "BLA_W_LP",    "BLA_W_RADL",     "BLA_N_LP",       "IDR_W_RADL",
        "IDR_N_LP",       "CRA_NUT",     "RSV_IRAP_VCL22", "RSV_IRAP_VCL23", "RSV_VCL24",
        "RSV_VCL25",      "RSV_VCL26",   "RSV_VCL27",      "RSV_VCL28",      "RSV_VCL29",
        "RSV_VCL30",      "RSV_VCL31",   "VPS_NUT",        "SPS_NUT",        "PPS_NUT",
        "AUD_NUT",        "EOS_NUT",     "EOB_NUT",        "FD_NUT",         "PREFIX_SEI_NUT",
        "SUFFIX_SEI_NUT", "RSV_NVCL41",  "RSV_NVCL42",     "RSV_NVCL43",     "RSV_NVCL44",
        "RSV_NVCL45",     "RSV_NVCL46",  "RSV_NVCL47",     "UNSPEC48",       "UNSPEC49",
        "UNSPEC50",       "UNSPEC51",    "UNSPEC52",       "UNSPEC53",       "UNSPEC54",
        "UNSPEC55",       "UNSPEC56",    "UNSPEC57",       "UNSPEC58",       "UNSPEC59",
        "UNSPEC60",       "UNSPEC61",    "UNSPEC62",       "UNSPEC63",
    };
    return type >= 0 && type < 64 ? kNames[type] : "?";
}

#endif
