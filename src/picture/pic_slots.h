// SPDX-License-Identifier: MIT
// The 20-slot picture table that models the decoded picture buffer, its
// marking by the reference picture set, and the reference availability check.
#ifndef ZQPS_PIC_SLOTS_H
#define ZQPS_PIC_SLOTS_H

#include <cstdint>

#include "common/diagnostics.h"
#include "common/hevc_limits.h"

struct HevcSliceHeader;

struct HevcPicSlot {
    int32_t PicOrderCntVal; // -1 in a free slot, but -1 is also a valid count
    int32_t inUse;          // 1 while the slot holds a picture, 0 when it is free
    uint32_t sequence;      // the coded video sequence of the picture (HevcSequenceInfo)
};

// At the first slice segment of a picture of coded video sequence sequence:
// reset (IDR/BLA), the check that no picture of the same sequence in the table
// has its count (8.3.1), allocation and marking; then the reference check for
// independent P and B slice segments. 0, ZQPS_ERR_DUPLICATE_POC or
// ZQPS_ERR_REF_MISSING.
// Each failure records its reason in diagnostics (for a missing reference
// picture, the pictures missing).
// When every reference picture that the lists use is there but an entry of
// RefPicSetStCurrBefore, RefPicSetStCurrAfter or RefPicSetLtCurr is not, the
// result is 0 with a warning kept in diagnostics (null: none kept).
int32_t ZQPS_updatePicSlots(HevcDiagnostics *diagnostics, HevcPicSlot *picSlots,
                            const HevcSliceHeader *header, uint32_t sequence);

// Which entries of the current reference picture set (bit i for entry i) a
// picture in the table stands for, as the reference check looks them up: a
// short-term entry by its full count, a long-term entry by its full count
// when delta_poc_msb_present_flag is 1, by its low bits otherwise, and never
// by a picture with the current picture's count.
struct HevcRpsPresence {
    uint32_t shortTerm; // entries 0 to NumNegativePics + NumPositivePics - 1
    uint32_t longTerm;  // entries NumDeltaPocs to NumEntries - 1
};

// The entries of the current set present in the table as it is.
HevcRpsPresence ZQPS_findRpsEntries(const HevcPicSlot *picSlots, const HevcSliceHeader *header);

// The first picture in use, other than the current one, that matches a
// long-term entry: by full count when msb is 1, by its low bits otherwise.
const HevcPicSlot *ZQPS_findLongTermPic(const HevcPicSlot *picSlots, const HevcSliceHeader *header,
                                        int32_t value, uint8_t msb);

// Builds the reference picture lists (H.265 clause 8.3.4) and tells whether
// every entry is present. 0 or ZQPS_ERR_REF_MISSING. The first form looks
// the entries up in the table; the second also returns
// ZQPS_REF_UNUSED_MISSING (positive) where the lists are sound but an entry
// of the set that the current picture uses, and no list holds, is missing.
int32_t ZQPS_checkRefPicLists(const HevcPicSlot *picSlots, const HevcSliceHeader *header);
int32_t ZQPS_checkRefPicListsPresent(const HevcSliceHeader *header, HevcRpsPresence present);
constexpr int32_t ZQPS_REF_UNUSED_MISSING = 1;

#endif
