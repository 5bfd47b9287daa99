// SPDX-License-Identifier: MIT
// pred_weight_table( ), H.265 clause 7.3.6.3.
#ifndef ZQPS_PRED_WEIGHT_TABLE_H
#define ZQPS_PRED_WEIGHT_TABLE_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;
struct HevcSliceHeader;

// The weight and offset of one reference index of one list for one colour
// component (0 Y, 1 Cb, 2 Cr) whose weight flag is set.
struct HevcPredWeightEntry {
    int32_t weight; // LumaWeightLX / ChromaWeightLX
    int32_t offset; // luma_offset_lX / ChromaOffsetLX, in units of WpOffsetBdShift
};

// The table of the latest weighted slice segment. The flags of the active
// reference indices (num_ref_idx_lX_active, list 1 for B slices only) are
// written, and the weights and offsets of those whose flag is set; an index
// whose flag is 0 has the default weight 1 << denominator and offset 0,
// which are not written. Everything else keeps what an earlier slice left.
struct HevcPredWeightTable {
    int32_t luma_log2_weight_denom;
    int32_t ChromaLog2WeightDenom;   // luma_log2_weight_denom without chroma arrays
    uint16_t luma_weight_flags[2];   // bit i: luma_weight_lX_flag[ i ]
    uint16_t chroma_weight_flags[2]; // bit i: chroma_weight_lX_flag[ i ], 0 without chroma arrays
    HevcPredWeightEntry entry[2][ZQPS_WEIGHT_TABLE_REFS][3]; // [list][ref_idx][component]
};

// Reads the table when the slice carries one. 0 or ZQPS_ERR_SLICE_VALUE.
int32_t ZQPS_parsePredWeightTable(HevcBitReader *reader, HevcSliceHeader *header);

#endif
