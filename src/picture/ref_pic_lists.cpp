// The reference availability check of a P or B slice segment: its reference
// picture lists are built as in H.265 clause 8.3.4 and every entry is looked
// up in the picture table.
#include "bitstream/nal_unit_types.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "picture/pic_slots.h"
#include "slice/slice_header.h"

namespace {

// A reference picture set holds at most 16 entries; one more keeps room.
constexpr int kListCapacity = ZQPS_MAX_RPS_ENTRIES + 1;
constexpr auto kMaxListEntries = static_cast<uint32_t>(ZQPS_MAX_LIST_ENTRIES);

struct RefEntry {
    int32_t poc;
    uint8_t longTerm;
    uint8_t msbPresent; // delta_poc_msb_present_flag of a long-term entry
};

// Only the first count entries are ever read, so a list starts with count 0
// and its entries uninitialised: no clearing per slice segment.
struct RefList {
    RefEntry entry[kListCapacity];
    int count;
};

void append(RefList *list, const RefEntry &entry) {
    if (list->count < kListCapacity) {
        list->entry[list->count++] = entry;
    }
}

void appendAll(RefList *list, const RefList &from) {
    for (int i = 0; i < from.count; ++i) {
        append(list, from.entry[i]);
    }
}

// PocStCurrBefore, PocStCurrAfter and PocLtCurr (H.265 clause 8.3.2): the
// entries of the set that the current picture uses.
struct CurrRefs {
    RefList before;
    RefList after;
    RefList lt;
};

RefEntry shortTermEntry(int32_t poc, int32_t delta) {
    // Wraparound sum: counts and deltas come from the stream.
    const auto value =
        static_cast<int32_t>(static_cast<uint32_t>(poc) + static_cast<uint32_t>(delta));
    return RefEntry{value, 0, 0};
}

void collectCurrRefs(const HevcStRps *rps, int32_t poc, CurrRefs *refs) {
    if (rps == nullptr) {
        return; // no set: no references
    }
    const int negative = ZQPS_rpsEntryLimit(rps->NumNegativePics);
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    for (int i = 0; i < negative; ++i) {
        if (rps->UsedByCurrPic[i] != 0) {
            append(&refs->before, shortTermEntry(poc, rps->DeltaPoc[i]));
        }
    }
    for (int i = negative; i < shortTerm; ++i) {
        if (rps->UsedByCurrPic[i] != 0) {
            append(&refs->after, shortTermEntry(poc, rps->DeltaPoc[i]));
        }
    }
    // The long-term entries are stored last parsed first; the highest index
    // is the first entry of the slice header.
    for (int i = ZQPS_rpsEntryLimit(rps->NumEntries) - 1; i >= rps->NumDeltaPocs; --i) {
        if (rps->UsedByCurrPic[i] != 0) {
            append(&refs->lt, RefEntry{rps->PocLt[i], 1, rps->delta_poc_msb_present_flag[i]});
        }
    }
}

bool isShortTermPresent(const HevcPicSlot *picSlots, int32_t poc) {
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        const HevcPicSlot &slot = picSlots[i];
        if (slot.inUse != 0 && slot.PicOrderCntVal == poc) {
            return true;
        }
    }
    return false;
}

bool isPresent(const HevcPicSlot *picSlots, const HevcSliceHeader *header, const RefEntry &entry) {
    if (entry.longTerm != 0) {
        return ZQPS_findLongTermPic(picSlots, header, entry.poc, entry.msbPresent) != nullptr;
    }
    return isShortTermPresent(picSlots, entry.poc);
}

// RefPicListX of H.265 (8-8)/(8-10): entry m is list_entry_lX[m] of the
// temporary list when the list is modified, else entry m of the temporary
// list repeated cyclically. The current picture, where the PPS lets it be a
// reference of its own, stands last in each round of the temporary list; it
// is always present.
int32_t checkRefList(const HevcPicSlot *picSlots, const HevcSliceHeader *header,
                     const RefList &temp, int list, uint32_t activeCount, uint8_t modified,
                     const uint32_t *listEntry) {
    const auto setCount = static_cast<uint32_t>(temp.count);
    const uint32_t round =
        setCount + (header->pps->sccExtension.pps_curr_pic_ref_enabled_flag ? 1u : 0u);
    // The header keeps the active count to 15.
    const uint32_t count = activeCount < kMaxListEntries ? activeCount : kMaxListEntries;
    uint32_t cyclic = 0; // m modulo the round
    for (uint32_t m = 0; m < count; ++m) {
        const uint32_t k = modified != 0 ? listEntry[m] : cyclic;
        cyclic = cyclic + 1 == round ? 0 : cyclic + 1;
        if (ZQPS_isCurrPicRef(header, list, m)) {
            continue;
        }
        if (k >= setCount) {
            return ZQPS_ERR_REF_MISSING; // names no picture of the set
        }
        if (!isPresent(picSlots, header, temp.entry[k])) {
            return ZQPS_ERR_REF_MISSING;
        }
    }
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_checkRefPicLists(const HevcPicSlot *picSlots, const HevcSliceHeader *header) {
    CurrRefs refs;
    refs.before.count = 0;
    refs.after.count = 0;
    refs.lt.count = 0;
    collectCurrRefs(header->CurrStRps, header->PicOrderCntVal, &refs);

    RefList temp0; // RefPicListTemp0
    temp0.count = 0;
    appendAll(&temp0, refs.before);
    appendAll(&temp0, refs.after);
    appendAll(&temp0, refs.lt);
    if (temp0.count == 0) {
        return ZQPS_OK; // no picture of the set to look up
    }
    const int32_t rc =
        checkRefList(picSlots, header, temp0, 0, header->num_ref_idx_l0_active,
                     header->ref_pic_list_modification_flag_l0, header->list_entry_l0);
    if (rc < 0 || header->slice_type != ZQPS_SLICE_B) {
        return rc; // P slices have list 0 only
    }

    RefList temp1; // RefPicListTemp1
    temp1.count = 0;
    appendAll(&temp1, refs.after);
    appendAll(&temp1, refs.before);
    appendAll(&temp1, refs.lt);
    return checkRefList(picSlots, header, temp1, 1, header->num_ref_idx_l1_active,
                        header->ref_pic_list_modification_flag_l1, header->list_entry_l1);
}
