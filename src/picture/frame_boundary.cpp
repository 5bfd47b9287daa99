// One picture per packet. The packet's first slice segment is recorded; every
// later one must continue that picture.
#include <cstdio>

#include "common/result.h"
#include "picture/frame_boundary.h"
#include "slice/slice_header.h"

namespace {

void recordFirstSlice(HevcFirstSliceInfo *first, const HevcSliceHeader *header) {
    first->nal_unit_type = header->nal_unit_type;
    first->TemporalId = header->TemporalId;
    first->first_slice_segment_in_pic_flag = header->first_slice_segment_in_pic_flag;
    first->no_output_of_prior_pics_flag = header->no_output_of_prior_pics_flag;
    first->slice_pic_parameter_set_id = header->slice_pic_parameter_set_id;
    first->dependent_slice_segment_flag = header->dependent_slice_segment_flag;
    first->slice_segment_address = header->slice_segment_address;
    first->SliceAddrRs = header->SliceAddrRs;
    first->slice_type = header->slice_type;
}

} // namespace

int32_t ZQPS_checkFrameBoundary(HevcFirstSliceInfo *firstSlice, uint8_t *firstSliceSeen,
                                const HevcSliceHeader *header) {
    if (*firstSliceSeen == 0) {
        if (header->first_slice_segment_in_pic_flag == 0) {
            // The packet starts in the middle of a picture.
            std::printf("[HevcParse]: the first slice for the current frame is not the real "
                        "first slice of the frame \n");
            return ZQPS_ERR_NOT_FIRST_SLICE;
        }
        recordFirstSlice(firstSlice, header);
        *firstSliceSeen = 1;
        return ZQPS_OK;
    }
    if (header->first_slice_segment_in_pic_flag != 0 &&
        firstSlice->first_slice_segment_in_pic_flag != 0) {
        std::printf("[HevcParse]:more then one frame streams in current zqpacket \n");
        return ZQPS_ERR_MULTI_FRAME;
    }
    return ZQPS_OK;
}
