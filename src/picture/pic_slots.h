// The 20-slot picture table that models the decoded picture buffer, its
// marking by the reference picture set, and the reference availability check.
#ifndef ZQPS_PIC_SLOTS_H
#define ZQPS_PIC_SLOTS_H

#include <cstdint>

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
int32_t ZQPS_updatePicSlots(HevcPicSlot *picSlots, const HevcSliceHeader *header,
                            uint32_t sequence);

// Takes the first free slot for the current picture (count poc, of coded
// video sequence sequence); null when all are in use.
HevcPicSlot *ZQPS_allocPicSlot(HevcPicSlot *picSlots, int32_t poc, uint32_t sequence);

// Frees every slot in use that the current reference picture set no longer
// names, except currentSlot: the slot the current picture took, null when it
// got none.
void ZQPS_markPicSlots(HevcPicSlot *picSlots, const HevcSliceHeader *header,
                       const HevcPicSlot *currentSlot);

// The first picture in use, other than the current one, that matches a
// long-term entry: by full count when msb is 1, by its low bits otherwise.
const HevcPicSlot *ZQPS_findLongTermPic(const HevcPicSlot *picSlots, const HevcSliceHeader *header,
                                        int32_t value, uint8_t msb);

// Builds the reference picture lists (H.265 clause 8.3.4) and looks every
// entry up in the table. 0 or ZQPS_ERR_REF_MISSING.
int32_t ZQPS_checkRefPicLists(const HevcPicSlot *picSlots, const HevcSliceHeader *header);

#endif
