// SPDX-License-Identifier: MIT
// hrd_parameters( commonInfPresentFlag, maxNumSubLayersMinus1 ), H.265 E.2.2,
// with sub_layer_hrd_parameters( ) of E.2.3.
#ifndef ZQPS_HRD_PARAMETERS_H
#define ZQPS_HRD_PARAMETERS_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;

// CPB lists are indexed [0 NAL, 1 VCL][j], j = 0 to cpb_cnt_minus1 (at most 31).
struct HevcSubLayerHrd {
    uint8_t fixed_pic_rate_general_flag;
    uint8_t fixed_pic_rate_within_cvs_flag; // 1 when fixed_pic_rate_general_flag is 1
    uint32_t elemental_duration_in_tc_minus1;
    uint8_t low_delay_hrd_flag; // 0 when not present
    uint32_t cpb_cnt_minus1;    // 0 when not present
    uint32_t bit_rate_value_minus1[2][ZQPS_MAX_CPB_COUNT];
    uint32_t cpb_size_value_minus1[2][ZQPS_MAX_CPB_COUNT];
    uint32_t cpb_size_du_value_minus1[2][ZQPS_MAX_CPB_COUNT];
    int32_t cbr_flag[2][ZQPS_MAX_CPB_COUNT];
    uint32_t bit_rate_du_value_minus1[2][ZQPS_MAX_CPB_COUNT];
};

struct HevcHrdParameters {
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t sub_pic_hrd_params_present_flag;
    uint32_t tick_divisor_minus2;
    uint32_t du_cpb_removal_delay_increment_length_minus1;
    uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag;
    uint32_t dpb_output_delay_du_length_minus1;
    uint32_t bit_rate_scale;
    uint32_t cpb_size_scale;
    uint32_t cpb_size_du_scale;
    uint32_t initial_cpb_removal_delay_length_minus1;
    uint32_t au_cpb_removal_delay_length_minus1;
    uint32_t dpb_output_delay_length_minus1;
    HevcSubLayerHrd sub_layer[ZQPS_MAX_SUB_LAYERS];
};

// What the buffering period and picture timing SEI messages and the CPB
// model use of an SPS and its VUI's hrd_parameters( ), kept in the stored
// SPS (the rest of the HRD parameters is dropped): valid 1 once kept.
// Lengths are the _minus1 values plus 1.
struct HevcSpsHrd {
    uint8_t valid;
    uint8_t sps_max_sub_layers;
    uint8_t frame_field_info_present_flag;
    uint8_t vui_timing_info_present_flag;
    uint32_t vui_num_units_in_tick;
    uint32_t vui_time_scale;
    uint8_t vui_hrd_parameters_present_flag;
    uint8_t nal_hrd_parameters_present_flag; // NalHrdBpPresentFlag
    uint8_t vcl_hrd_parameters_present_flag; // VclHrdBpPresentFlag
    uint8_t sub_pic_hrd_params_present_flag;
    uint8_t sub_pic_cpb_params_in_pic_timing_sei_flag;
    uint8_t initial_cpb_removal_delay_length;
    uint8_t au_cpb_removal_delay_length;
    uint8_t dpb_output_delay_length;
    uint8_t du_cpb_removal_delay_increment_length;
    uint8_t dpb_output_delay_du_length;
    uint32_t bit_rate_scale;
    uint32_t cpb_size_scale;
    // CpbCnt of buffering_period( ): cpb_cnt_minus1[ 0 ] + 1.
    uint32_t bpCpbCnt;
    // The sub-layer of the highest operation point, sps_max_sub_layers - 1.
    HevcSubLayerHrd highest;
};

// Consumes the structure and stores what it reads. 0, or
// ZQPS_ERR_HRD_VALUE at the first value outside its range (E.3.2, E.3.3):
// elemental_duration_in_tc_minus1 0 to 2047, cpb_cnt_minus1 0 to 31, and
// the CPB values 0 to 2^32 - 2. The parameter set that carries the
// structure reports the failure as its own.
int32_t ZQPS_parseHrdParameters(HevcBitReader *reader, HevcHrdParameters *hrd,
                                uint8_t commonInfPresentFlag, int32_t maxNumSubLayersMinus1);

#endif
