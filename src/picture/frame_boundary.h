// SPDX-License-Identifier: MIT
// One picture per packet, and the slice segments of one picture agree: the
// packet's first slice segment must begin a picture, no later one may begin
// another, and each later one carries what H.265 requires to be equal in all
// slice segment headers of a picture (7.4.7.1), the same nal_unit_type
// (7.4.2.2) and a slice_segment_address further on in the tile scan (6.5.1).
#ifndef ZQPS_FRAME_BOUNDARY_H
#define ZQPS_FRAME_BOUNDARY_H

#include <cstdint>

#include "common/diagnostics.h"

struct HevcSliceHeader;

// What the later slice segments of the packet's picture are held to: the
// fields of its first slice segment, and the address of the last one.
struct HevcFirstSliceInfo {
    uint8_t nal_unit_type;
    uint8_t slice_pic_parameter_set_id;
    uint8_t no_output_of_prior_pics_flag;
    uint8_t pic_output_flag;
    int32_t slice_pic_order_cnt_lsb;
    uint8_t short_term_ref_pic_set_sps_flag;
    uint8_t CurrRpsIdx; // short_term_ref_pic_set_idx when the flag is 1
    uint32_t num_long_term_sps;
    uint32_t num_long_term_pics;
    uint8_t slice_temporal_mvp_enabled_flag;
    uint32_t ppsChangeCount;        // of the PPS when the picture began
    uint32_t slice_segment_address; // of the latest slice segment
    uint32_t CtbAddrInTs;           // its place in the tile scan
};

// *firstSliceSeen tells whether the packet has had its first slice segment,
// *firstSlice records it. 0, ZQPS_ERR_NOT_FIRST_SLICE, ZQPS_ERR_MULTI_FRAME,
// ZQPS_ERR_SLICE_MISMATCH or ZQPS_ERR_SET_CHANGED (the PPS replaced with
// other content between the picture's slice segments).
// Each failure records its reason in diagnostics.
int32_t ZQPS_checkFrameBoundary(HevcDiagnostics *diagnostics, uint8_t *firstSliceSeen,
                                HevcFirstSliceInfo *firstSlice, const HevcSliceHeader *header);

#endif
