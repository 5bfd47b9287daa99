// The 20-slot picture table that models the decoded picture buffer, its
// marking by the reference picture set, and the reference availability check.
#ifndef ZQPS_PIC_SLOTS_H
#define ZQPS_PIC_SLOTS_H

#include <cstdint>

struct HevcParserContext;

constexpr int ZQPS_PIC_SLOT_COUNT = 20;

struct HevcPicSlot {
    int32_t PicOrderCntVal; // -1 in a free slot, but -1 is also a valid count
    int32_t inUse;          // 1 while the slot holds a picture, 0 when it is free
};

// At the first slice segment of a picture: reset (IDR/BLA), allocation and
// marking; then the reference check for independent P and B slice segments.
// 0 or HEVCPARSER_ERR_REF_MISSING.
int32_t ZQPS_updatePicSlots(HevcParserContext *context);

// Takes the first free slot for the current picture; null when all are in use.
HevcPicSlot *ZQPS_allocPicSlot(HevcParserContext *context);

// Frees every slot in use that the current reference picture set no longer
// names, except currentSlot: the slot the current picture took, null when it
// got none.
void ZQPS_markPicSlots(HevcParserContext *context, const HevcPicSlot *currentSlot);

// The first picture in use, other than the current one, that matches a
// long-term entry: by full count when msb is 1, by its low bits otherwise.
HevcPicSlot *ZQPS_findLongTermPic(HevcParserContext *context, int32_t value, uint8_t msb);

// Builds the reference picture lists (H.265 clause 8.3.4) and looks every
// entry up in the table. 0 or HEVCPARSER_ERR_REF_MISSING.
int32_t ZQPS_checkRefPicLists(HevcParserContext *context);

#endif
