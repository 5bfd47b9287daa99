// One picture per packet: the packet's first slice segment must begin a
// picture, and no later slice segment of the packet may begin another.
#ifndef ZQPS_FRAME_BOUNDARY_H
#define ZQPS_FRAME_BOUNDARY_H

#include <cstdint>

struct HevcSliceHeader;

// Leading fields of the packet's first slice segment header.
struct HevcFirstSliceInfo {
    uint8_t nal_unit_type;
    uint8_t TemporalId;
    uint8_t first_slice_segment_in_pic_flag;
    uint8_t no_output_of_prior_pics_flag;
    uint8_t slice_pic_parameter_set_id;
    uint8_t dependent_slice_segment_flag;
    uint32_t slice_segment_address;
    uint32_t SliceAddrRs;
    uint8_t slice_type;
};

// Records the packet's first slice segment in *firstSlice (*firstSliceSeen
// tells whether one was seen), and checks that every later one continues its
// picture. 0, ZQPS_ERR_NOT_FIRST_SLICE or ZQPS_ERR_MULTI_FRAME.
int32_t ZQPS_checkFrameBoundary(HevcFirstSliceInfo *firstSlice, uint8_t *firstSliceSeen,
                                const HevcSliceHeader *header);

#endif
