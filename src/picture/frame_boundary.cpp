// One picture per packet. The packet's first slice segment begins a picture;
// every later one must continue it.
#include "picture/frame_boundary.h"

#include <cstdio>

#include "common/result.h"
#include "slice/slice_header.h"

int32_t ZQPS_checkFrameBoundary(uint8_t *firstSliceSeen, const HevcSliceHeader *header) {
    if (*firstSliceSeen == 0) {
        if (header->first_slice_segment_in_pic_flag == 0) {
            // The packet starts in the middle of a picture.
            std::printf("[HevcParse]: the first slice for the current frame is not the real "
                        "first slice of the frame \n");
            return ZQPS_ERR_NOT_FIRST_SLICE;
        }
        *firstSliceSeen = 1;
        return ZQPS_OK;
    }
    // The packet's first slice segment began a picture; another one that
    // begins a picture is a second picture.
    if (header->first_slice_segment_in_pic_flag != 0) {
        std::printf("[HevcParse]:more then one frame streams in current zqpacket \n");
        return ZQPS_ERR_MULTI_FRAME;
    }
    return ZQPS_OK;
}
