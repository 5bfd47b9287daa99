// SPDX-License-Identifier: MIT
// The sub-layer ordering info of VPS and SPS (H.265 7.3.2.1, 7.3.2.2):
// *_sub_layer_ordering_info_present_flag, then for each sub-layer, or for all
// of them at once, *_max_dec_pic_buffering_minus1, *_max_num_reorder_pics and
// *_max_latency_increase_plus1.
#ifndef ZQPS_SUB_LAYER_ORDERING_H
#define ZQPS_SUB_LAYER_ORDERING_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;

// The arrays of one parameter set, ZQPS_MAX_SUB_LAYERS entries each.
struct HevcSubLayerOrdering {
    uint8_t *maxDecPicBuffering;       // *_max_dec_pic_buffering_minus1 + 1
    uint8_t *maxNumReorderPics;        // *_max_num_reorder_pics
    uint32_t *maxLatencyIncreasePlus1; // *_max_latency_increase_plus1
};

// Reads the info of maxSubLayers sub-layers (1 to 7); without the present
// flag one entry stands for all of them (7.4.3.1 and 7.4.3.2.1 infer the
// others from it). *presentFlag receives the flag. code is
// ZQPS_ERR_VPS_VALUE for the vps_ elements, ZQPS_ERR_SPS_VALUE for the sps_
// ones: ZQPS_OK, or code with its reason recorded when a value lies outside
// its range (7.4.3.1, 7.4.3.2.1): *_max_dec_pic_buffering_minus1 0 to
// MaxDpbSize - 1 (15 at most, A.4.2), *_max_num_reorder_pics 0 to that, both
// never smaller than those of the sub-layer below, and
// *_max_latency_increase_plus1 0 to 2^32 - 2. The values read are stored,
// saturated to their fields, also when they fail.
int32_t ZQPS_parseSubLayerOrdering(HevcBitReader *reader, uint32_t maxSubLayers,
                                   HevcSubLayerOrdering ordering, uint8_t *presentFlag,
                                   int32_t code);

#endif
