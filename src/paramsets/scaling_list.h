// SPDX-License-Identifier: MIT
// scaling_list_data( ), H.265 clause 7.3.4.
#ifndef ZQPS_SCALING_LIST_H
#define ZQPS_SCALING_LIST_H

#include <cstdint>

struct HevcBitReader;

// [sizeId 0..3 = 4x4..32x32][matrixId 0..5 = intra Y, Cb, Cr, inter Y, Cb, Cr].
struct HevcScalingList {
    int32_t scaling_list_dc_coef[4][6]; // sizeId 2 and 3 only
    int32_t refMatrixId[4][6];          // predicted lists only
    // Each list in raster order: position y * N + x, N = 4 for sizeId 0, else 8.
    int32_t ScalingMatrix[4][6][64];
};

// 0, or ZQPS_ERR_SCALING_LIST for a coded value out of range.
int32_t ZQPS_parseScalingList(HevcBitReader *reader, HevcScalingList *list);

#endif
