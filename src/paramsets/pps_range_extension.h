// SPDX-License-Identifier: MIT
// pps_range_extension( ), H.265 clause 7.3.2.3.2 (second edition on).
#ifndef ZQPS_PPS_RANGE_EXTENSION_H
#define ZQPS_PPS_RANGE_EXTENSION_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;
struct HevcPps;
struct HevcSps;

// Zero when the PPS carries no range extension, as H.265 infers.
struct HevcPpsRangeExtension {
    uint8_t log2_max_transform_skip_block_size_minus2; // at most MaxTbLog2SizeY - 2
    uint8_t cross_component_prediction_enabled_flag;
    uint8_t chroma_qp_offset_list_enabled_flag; // the slice header then carries
                                                // cu_chroma_qp_offset_enabled_flag
    uint8_t diff_cu_chroma_qp_offset_depth;     // 0 to log2_diff_max_min_luma_coding_block_size
    uint8_t chroma_qp_offset_list_len;          // chroma_qp_offset_list_len_minus1 + 1, 1 to 6
    int8_t cb_qp_offset_list[ZQPS_MAX_CHROMA_QP_OFFSET_LIST_LEN]; // -12 to 12
    int8_t cr_qp_offset_list[ZQPS_MAX_CHROMA_QP_OFFSET_LIST_LEN]; // -12 to 12
    uint8_t log2_sao_offset_scale_luma;                           // 0 to Max(0, BitDepthY - 10)
    uint8_t log2_sao_offset_scale_chroma;                         // 0 to Max(0, BitDepthC - 10)
};

// 0 or ZQPS_ERR_PPS_VALUE. Reads transform_skip_enabled_flag of the PPS
// being parsed and the sizes and bit depths of its SPS.
int32_t ZQPS_parsePpsRangeExtension(HevcBitReader *reader, HevcPpsRangeExtension *ext,
                                    const HevcPps *pps, const HevcSps *sps);

#endif
