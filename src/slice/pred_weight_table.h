// pred_weight_table( ), H.265 clause 7.3.6.3.
#ifndef ZQPS_PRED_WEIGHT_TABLE_H
#define ZQPS_PRED_WEIGHT_TABLE_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;
struct HevcSliceHeader;

// One reference index of one list for one colour component (0 Y, 1 Cb, 2 Cr).
struct HevcPredWeightEntry {
    uint8_t weightFlag;      // luma_weight_lX_flag / chroma_weight_lX_flag
    int32_t log2WeightDenom; // luma_log2_weight_denom / ChromaLog2WeightDenom
    int32_t weight;          // LumaWeightLX / ChromaWeightLX
    int32_t offset;          // luma_offset_lX / ChromaOffsetLX, in units of WpOffsetBdShift
};

struct HevcPredWeightTable {
    HevcPredWeightEntry entry[2][ZQPS_WEIGHT_TABLE_REFS][3]; // [list][ref_idx][component]
};

// Reads the table when the slice carries one: defaults for every entry, then
// those of the active reference indices. 0 or ZQPS_ERR_SLICE_VALUE.
int32_t ZQPS_parsePredWeightTable(HevcBitReader *reader, HevcSliceHeader *header);

// Reads the syntax into the table, the defaults already in place.
int32_t ZQPS_readPredWeightTable(HevcBitReader *reader, HevcSliceHeader *header);

#endif
