// The picture table: a model of the decoded picture buffer that records the
// picture order count of every picture still available for reference.
//
// A slot is free when inUse is 0. Free slots carry PicOrderCntVal -1, but that
// count is no marker: a stream that starts with a CRA picture gives real
// pictures negative counts, -1 among them.
#include <cstdio>

#include "bitstream/nal_unit_types.h"
#include "common/result.h"
#include "paramsets/sps.h"
#include "picture/pic_slots.h"
#include "slice/slice_header.h"

namespace {

// IDR and BLA pictures leave no earlier picture available for reference
// (H.265 clause 8.3.2). A CRA picture takes the path of any other picture.
bool emptiesTable(uint8_t nalUnitType) {
    return ZQPS_isBla(nalUnitType) || ZQPS_isIdr(nalUnitType);
}

void freeSlot(HevcPicSlot *slot) {
    slot->inUse = 0;
    slot->PicOrderCntVal = -1;
}

// Picture order counts are compared as 32-bit patterns, so that a sum wraps
// instead of overflowing.
uint32_t bitsOf(int32_t value) {
    return static_cast<uint32_t>(value);
}

// MaxPicOrderCntLsb - 1 of the slice's SPS. A failed SPS may be stored with
// any log2_max_pic_order_cnt_lsb; from 32 on the low bits are the whole count.
uint32_t pocLsbMask(const HevcSps *sps) {
    if (sps == nullptr || sps->log2_max_pic_order_cnt_lsb >= 32) {
        return UINT32_MAX;
    }
    return (1u << sps->log2_max_pic_order_cnt_lsb) - 1u;
}

// Whether the RPS of the current picture (count poc) names the picture with
// count p, as a short-term or a long-term entry. No set names nothing.
bool isNamedByRps(const HevcStRps *rps, int32_t poc, int32_t p, uint32_t mask) {
    if (rps == nullptr) {
        return false;
    }
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    for (int i = 0; i < shortTerm; ++i) {
        // Also the entries that only later pictures use (UsedByCurrPic 0).
        if (bitsOf(p) == bitsOf(poc) + bitsOf(rps->DeltaPoc[i])) {
            return true;
        }
    }
    const int entries = ZQPS_rpsEntryLimit(rps->NumEntries);
    for (int i = shortTerm; i < entries; ++i) {
        const bool match = rps->delta_poc_msb_present_flag[i] != 0
                               ? p == rps->PocLt[i]
                               : (bitsOf(p) & mask) == (bitsOf(rps->PocLt[i]) & mask);
        if (match) {
            return true;
        }
    }
    return false;
}

} // namespace

int32_t ZQPS_updatePicSlots(HevcPicSlot *picSlots, const HevcSliceHeader *header,
                            uint32_t sequence) {
    if (header->first_slice_segment_in_pic_flag != 0) {
        const bool reset = emptiesTable(header->nal_unit_type);
        if (reset) {
            for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
                freeSlot(&picSlots[i]);
            }
        }
        // Within one coded video sequence every picture has a count of its
        // own; pictures that an earlier sequence left in the table do not
        // count. The table is looked at as the picture before left it.
        for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
            const HevcPicSlot &slot = picSlots[i];
            if (slot.inUse != 0 && slot.sequence == sequence &&
                slot.PicOrderCntVal == header->PicOrderCntVal) {
                std::printf("[HevcParser]\xA3\xBA"
                            "duplicate picture order count %d in the coded video sequence\n",
                            header->PicOrderCntVal);
                return ZQPS_ERR_DUPLICATE_POC;
            }
        }
        // The current picture takes its slot before the marking frees any.
        const HevcPicSlot *current = ZQPS_allocPicSlot(picSlots, header->PicOrderCntVal, sequence);
        if (current == nullptr) {
            std::printf("[HevcParser]\xA3\xBA"
                        "worning: current pic buffer overflower, the buffer size is: %d\n",
                        ZQPS_PIC_SLOT_COUNT);
        }
        if (!reset) {
            ZQPS_markPicSlots(picSlots, header, current);
        }
    }
    if (header->dependent_slice_segment_flag == 0 && header->slice_type != ZQPS_SLICE_I) {
        if (ZQPS_checkRefPicLists(picSlots, header) < 0) {
            return ZQPS_ERR_REF_MISSING;
        }
    }
    return ZQPS_OK;
}

HevcPicSlot *ZQPS_allocPicSlot(HevcPicSlot *picSlots, int32_t poc, uint32_t sequence) {
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        HevcPicSlot *slot = &picSlots[i];
        if (slot->inUse == 0) {
            slot->inUse = 1;
            slot->PicOrderCntVal = poc;
            slot->sequence = sequence;
            return slot;
        }
    }
    return nullptr;
}

void ZQPS_markPicSlots(HevcPicSlot *picSlots, const HevcSliceHeader *header,
                       const HevcPicSlot *currentSlot) {
    const uint32_t mask = pocLsbMask(header->sps);
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        HevcPicSlot *slot = &picSlots[i];
        // The current picture's own slot is known by identity: an older
        // picture with the same count is not the current picture.
        if (slot->inUse == 0 || slot == currentSlot) {
            continue;
        }
        if (!isNamedByRps(header->CurrStRps, header->PicOrderCntVal, slot->PicOrderCntVal, mask)) {
            freeSlot(slot);
        }
    }
}

const HevcPicSlot *ZQPS_findLongTermPic(const HevcPicSlot *picSlots, const HevcSliceHeader *header,
                                        int32_t value, uint8_t msb) {
    const int32_t poc = header->PicOrderCntVal;
    const uint32_t mask = pocLsbMask(header->sps);
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        const HevcPicSlot *slot = &picSlots[i];
        // Every slice segment of the picture searches here, so the current
        // picture is excluded by its count.
        if (slot->inUse == 0 || slot->PicOrderCntVal == poc) {
            continue;
        }
        const bool match = msb != 0 ? slot->PicOrderCntVal == value
                                    : (bitsOf(slot->PicOrderCntVal) & mask) == bitsOf(value);
        if (match) {
            return slot;
        }
    }
    return nullptr;
}
