// SPDX-License-Identifier: MIT
// st_ref_pic_set( stRpsIdx ), H.265 clause 7.3.7, and the long-term entries a
// slice appends behind the short-term ones.
#ifndef ZQPS_ST_REF_PIC_SET_H
#define ZQPS_ST_REF_PIC_SET_H

#include <cstdint>

#include "common/hevc_limits.h"

struct HevcBitReader;
struct HevcSps;

// Entries: NumNegativePics negative deltas (closest first), NumPositivePics
// non-negative deltas (ascending), then NumLongTermPics long-term entries.
struct HevcStRps {
    uint8_t NumEntries;
    uint8_t NumNegativePics;
    uint8_t NumPositivePics;
    uint8_t NumLongTermPics;
    uint8_t NumDeltaPocs; // NumNegativePics + NumPositivePics
    int32_t DeltaPoc[ZQPS_MAX_RPS_ENTRIES];
    int32_t PocLt[ZQPS_MAX_RPS_ENTRIES];
    uint8_t UsedByCurrPic[ZQPS_MAX_RPS_ENTRIES];
    uint8_t inter_ref_pic_set_prediction_flag;
    uint8_t delta_poc_msb_present_flag[ZQPS_MAX_RPS_ENTRIES];
};

// Parses set stRpsIdx of sps (num_short_term_ref_pic_sets for a slice's own
// set). 0 or ZQPS_ERR_ST_RPS.
int32_t ZQPS_parseStRefPicSet(HevcBitReader *reader, const HevcSps *sps, HevcStRps *rps,
                              int32_t stRpsIdx);

// A count of entries, kept to the set's capacity: a stored SPS that failed
// may hold larger counts than its entries.
inline int ZQPS_rpsEntryLimit(int count) {
    return count < ZQPS_MAX_RPS_ENTRIES ? count : ZQPS_MAX_RPS_ENTRIES;
}

// sps_max_dec_pic_buffering_minus1 + 1 of the SPS's highest sub-layer: a
// reference picture set holds at most one picture less.
int32_t ZQPS_maxDecPicBuffering(const HevcSps *sps);

// The empty set: no entries of either kind (IDR and BLA pictures, and a
// header's set before it is parsed).
void ZQPS_emptyStRps(HevcStRps *rps);

#endif
