// One picture per packet: the packet's first slice segment must begin a
// picture, and no later slice segment of the packet may begin another.
#ifndef ZQPS_FRAME_BOUNDARY_H
#define ZQPS_FRAME_BOUNDARY_H

#include <cstdint>

struct HevcSliceHeader;

// *firstSliceSeen tells whether the packet has had its first slice segment;
// that one must begin a picture, and every later one must continue it.
// 0, ZQPS_ERR_NOT_FIRST_SLICE or ZQPS_ERR_MULTI_FRAME.
int32_t ZQPS_checkFrameBoundary(uint8_t *firstSliceSeen, const HevcSliceHeader *header);

#endif
