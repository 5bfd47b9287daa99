// SPDX-License-Identifier: MIT
// The results of the library's parsers and picture tracking. None of them
// reaches the host as it is: ZQPS_hostResult (api/) turns each into the
// code of ZqHevcParser.h that the host sees. The values of the parser codes
// are those the public header documents as internal.
#ifndef ZQPS_RESULT_H
#define ZQPS_RESULT_H

#include <cstdint>

enum ZqpsResult : int32_t {
    ZQPS_OK = 0,
    // A parse failure; the host sees the code of the failing unit's kind.
    ZQPS_ERR_BITSTREAM = -9,     // read beyond the end of the RBSP
    ZQPS_ERR_VPS_VALUE = -10,    // a VPS element out of range
    ZQPS_ERR_SPS_VALUE = -11,    // an SPS element out of range
    ZQPS_ERR_PPS_VALUE = -12,    // a PPS element out of range
    ZQPS_ERR_SLICE_VALUE = -13,  // a slice segment header element out of range
    ZQPS_ERR_SCALING_LIST = -18, // a scaling list value out of range
    ZQPS_ERR_ST_RPS = -19,       // a short-term reference picture set out of range
    ZQPS_ERR_ST_RPS_IDX = -20,   // short_term_ref_pic_set_idx names no set of the SPS
    ZQPS_ERR_SET_MISSING = -21,  // a parameter set that the unit names was never received
    ZQPS_ERR_HRD_VALUE = -28,    // an HRD element out of range (its VPS or SPS reports it)
    // Stream rules, each with a host code of its own.
    ZQPS_ERR_NAL_HEADER = -22,      // a NAL unit header that breaks H.265 7.4.2.2
    ZQPS_ERR_NOT_FIRST_SLICE = -23, // the packet's first slice segment does not begin a picture
    ZQPS_ERR_SLICE_MISMATCH = -24,  // a slice segment disagrees with its picture's first one
    ZQPS_ERR_DUPLICATE_POC = -25,   // a picture order count already in the sequence
    ZQPS_ERR_NOT_IRAP = -26,        // a picture after an end of sequence that is no IRAP picture
    ZQPS_ERR_SET_CHANGED = -27,     // an active SPS or PPS changed where it may not
    ZQPS_ERR_PICTURE_ORDER = -29,   // a leading or trailing picture out of its order
    // Conformance findings: the unit parses, the result stays 0.
    ZQPS_FINDING_LEVEL_LIMIT = -30, // a tier or level limit of H.265 A.4
    ZQPS_FINDING_PROFILE = -31,     // more than the SPS's profile allows (A.3)
    ZQPS_FINDING_UNIT_ORDER = -32,  // NAL units of an access unit out of order (7.4.2.4.4)
    ZQPS_FINDING_SEI = -33,         // an SEI message breaks its rules (7.4.6, Annex D)
    ZQPS_FINDING_HRD = -34,         // the CPB of the HRD under- or overflows (Annex C)
    ZQPS_FINDING_TOLERATED = -35,   // a warning: accepted here, though H.265 does not allow it
    ZQPS_ERR_REF_MISSING = -5,      // a reference picture is not in the picture table
    ZQPS_ERR_MULTI_FRAME = -6,      // a second picture begins inside the packet
};

#endif
