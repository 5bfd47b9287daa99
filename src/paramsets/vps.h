// SPDX-License-Identifier: MIT
// video_parameter_set_rbsp( ), H.265 clause 7.3.2.1.
#ifndef ZQPS_VPS_H
#define ZQPS_VPS_H

#include <cstdint>

#include "common/hevc_limits.h"
#include "paramsets/hrd_parameters.h"
#include "paramsets/param_set_tables.h"
#include "paramsets/profile_tier_level.h"

struct HevcBitReader;

// Syntax elements only, under H.265's names (a name without its _minusN holds
// the element with the constant applied), in syntax order (7.3.2.1); the
// library derives nothing from a VPS.
struct HevcVps {
    uint8_t valid;        // 1 once ZQPS_storeVps has written the slot
    uint32_t changeCount; // stores into the slot that changed its content

    uint8_t vps_video_parameter_set_id;
    uint8_t vps_reserved_three_2bits;
    uint8_t vps_max_layers_minus1;
    uint8_t vps_max_sub_layers; // vps_max_sub_layers_minus1 + 1
    uint8_t vps_temporal_id_nesting_flag;
    uint16_t vps_reserved_0xffff_16bits;
    HevcProfileTierLevel profile_tier_level;
    uint8_t vps_sub_layer_ordering_info_present_flag;
    uint8_t vps_max_dec_pic_buffering[ZQPS_MAX_SUB_LAYERS]; // vps_max_dec_pic_buffering_minus1 + 1
    uint8_t vps_max_num_reorder_pics[ZQPS_MAX_SUB_LAYERS];
    uint32_t vps_max_latency_increase_plus1[ZQPS_MAX_SUB_LAYERS];
    uint32_t vps_max_layer_id;
    uint32_t vps_num_layer_sets;                         // vps_num_layer_sets_minus1 + 1
    uint8_t layer_id_included_flag[ZQPS_MAX_LAYER_SETS]; // [ i ][ 0 ] of layer set i
    uint8_t vps_timing_info_present_flag;
    uint32_t vps_num_units_in_tick;
    uint32_t vps_time_scale;
    uint8_t vps_poc_proportional_to_timing_flag;
    int32_t vps_num_ticks_poc_diff_one; // vps_num_ticks_poc_diff_one_minus1 + 1
    uint32_t vps_num_hrd_parameters;
    uint32_t hrd_layer_set_idx[1]; // of the first HRD structure
    uint8_t cprms_present_flag[1];
    HevcHrdParameters hrd_parameters[1]; // the first HRD structure
};

// 0, ZQPS_ERR_BITSTREAM or ZQPS_ERR_VPS_VALUE.
int32_t ZQPS_parseVps(HevcBitReader *reader, HevcVps *vps);

// The VPS NAL unit handler: parses into a zeroed record and stores it in the
// slot of its identifier, whatever the result.
int32_t ZQPS_storeVps(HevcBitReader *reader, HevcParamSetTables tables);

#endif
