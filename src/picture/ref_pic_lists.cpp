// SPDX-License-Identifier: MIT
// The reference availability check of a P or B slice segment: its reference
// picture lists are built as in H.265 clause 8.3.4 and every entry is looked
// up among the entries of the set that the picture table holds.
#if defined(__SSE2__) && !defined(ZQHEVC_FORCE_SCALAR)
#define ZQPS_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#include "bitstream/nal_unit_types.h"
#include "common/bit_ops.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "picture/pic_slots.h"
#include "slice/slice_header.h"

namespace {

// A reference picture set holds at most 16 entries; one more keeps room.
constexpr int kListCapacity = ZQPS_MAX_RPS_ENTRIES + 1;
constexpr auto kMaxListEntries = static_cast<uint32_t>(ZQPS_MAX_LIST_ENTRIES);

// A list of entries of the set, up to kListCapacity: bit n of present tells
// whether entry n is present in the table. RefPicListTemp0 and
// RefPicListTemp1 are such lists, and so are PocStCurrBefore, PocStCurrAfter
// and PocLtCurr (H.265 clause 8.3.2), of which they are made.
struct TempList {
    uint32_t present;
    int count;
};

// Appends as much of from as there is room for.
void append(TempList *list, const TempList &from) {
    const int room = kListCapacity - list->count;
    const int n = from.count < room ? from.count : room;
    list->present |= (from.present & ZQPS_lowBits(n)) << list->count;
    list->count += n;
}

// The entries of the set in [from, to) that the current picture uses, in
// that order, or backwards from to - 1, with their presence bits.
TempList usedEntries(const HevcStRps *rps, int from, int to, uint32_t presentBits, bool backwards) {
    TempList list{0, 0};
    for (int n = 0; n < to - from; ++n) {
        const int i = backwards ? to - 1 - n : from + n;
        if (rps->UsedByCurrPic[i] != 0) {
            list.present |= ((presentBits >> i) & 1u) << list.count;
            ++list.count;
        }
    }
    return list;
}

// The entries of the set that the current picture uses, in the lists'
// order. The long-term entries are stored last parsed first; the highest
// index is the first entry of the slice header.
struct CurrRefs {
    TempList before;
    TempList after;
    TempList lt;
};

CurrRefs collectCurrRefs(const HevcStRps *rps, HevcRpsPresence present) {
    CurrRefs refs{{0, 0}, {0, 0}, {0, 0}};
    if (rps == nullptr) {
        return refs; // no set: no references
    }
    const int negative = ZQPS_rpsEntryLimit(rps->NumNegativePics);
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    refs.before = usedEntries(rps, 0, negative, present.shortTerm, false);
    refs.after = usedEntries(rps, negative, shortTerm, present.shortTerm, false);
    const int entries = ZQPS_rpsEntryLimit(rps->NumEntries);
    if (entries > rps->NumDeltaPocs) {
        refs.lt = usedEntries(rps, rps->NumDeltaPocs, entries, present.longTerm, true);
    }
    return refs;
}

// RefPicListX of H.265 (8-8)/(8-10): entry m is list_entry_lX[m] of the
// temporary list when the list is modified, else entry m of the temporary
// list repeated cyclically. The current picture, where the PPS lets it be a
// reference of its own, stands last in each round of the temporary list; it
// is always present.
int32_t checkRefList(const HevcSliceHeader *header, const TempList &temp, int list,
                     uint32_t activeCount, uint8_t modified, const uint32_t *listEntry) {
    const auto setCount = static_cast<uint32_t>(temp.count);
    const bool currPicRefs = header->pps->sccExtension.pps_curr_pic_ref_enabled_flag != 0;
    // The header keeps the active count to 15.
    const uint32_t count = activeCount < kMaxListEntries ? activeCount : kMaxListEntries;
    if (modified == 0 && !currPicRefs) {
        // The list repeats the temporary list: its first count entries, or
        // all of them, are every entry it holds.
        const uint32_t needed = ZQPS_lowBits(static_cast<int>(count < setCount ? count : setCount));
        return (temp.present & needed) == needed ? ZQPS_OK : ZQPS_ERR_REF_MISSING;
    }
    const uint32_t round = setCount + (currPicRefs ? 1u : 0u);
    uint32_t cyclic = 0; // m modulo the round
    for (uint32_t m = 0; m < count; ++m) {
        const uint32_t k = modified != 0 ? listEntry[m] : cyclic;
        cyclic = cyclic + 1 == round ? 0 : cyclic + 1;
        if (currPicRefs && ZQPS_isCurrPicRefEntry(header, list, m)) {
            continue;
        }
        // An index beyond the set names no picture of it.
        if (k >= setCount || ((temp.present >> k) & 1u) == 0) {
            return ZQPS_ERR_REF_MISSING;
        }
    }
    return ZQPS_OK;
}

// Bit i set when entry i of the set is used by the current picture: the
// sixteen flags tested at once where SSE2 is there.
uint32_t usedEntries(const HevcStRps *rps) {
    static_assert(ZQPS_MAX_RPS_ENTRIES == 16, "one vector of flags");
#if defined(ZQPS_HAVE_SSE2)
    const __m128i flags = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rps->UsedByCurrPic));
    const __m128i unused = _mm_cmpeq_epi8(flags, _mm_setzero_si128());
    return ~static_cast<uint32_t>(_mm_movemask_epi8(unused)) & 0xFFFFu;
#else
    uint32_t used = 0;
    for (int i = 0; i < ZQPS_MAX_RPS_ENTRIES; ++i) {
        used |= static_cast<uint32_t>(rps->UsedByCurrPic[i] != 0) << i;
    }
    return used;
#endif
}

// Both lists against a temporary list of the entries in used (all of them
// present): only an index beyond the set, or past the current picture, fails.
int32_t checkIndices(const HevcSliceHeader *header, uint32_t used) {
    // Lists that repeat the temporary list hold its entries only.
    const bool repeated =
        header->ref_pic_list_modification_flag_l0 == 0 &&
        (header->slice_type != ZQPS_SLICE_B || header->ref_pic_list_modification_flag_l1 == 0);
    if (repeated && header->pps->sccExtension.pps_curr_pic_ref_enabled_flag == 0) {
        return ZQPS_OK;
    }
    const TempList all{UINT32_MAX, ZQPS_countBits(used)};
    const int32_t rc =
        checkRefList(header, all, 0, header->num_ref_idx_l0_active,
                     header->ref_pic_list_modification_flag_l0, header->list_entry_l0);
    if (rc < 0 || header->slice_type != ZQPS_SLICE_B) {
        return rc;
    }
    return checkRefList(header, all, 1, header->num_ref_idx_l1_active,
                        header->ref_pic_list_modification_flag_l1, header->list_entry_l1);
}

// The common case at once: when every entry that the current picture uses
// is present, the order of the lists does not matter. Sets the result and
// returns true then; false sends the check through the lists.
bool checkAllPresent(const HevcSliceHeader *header, HevcRpsPresence present, int32_t *rc) {
    const HevcStRps *rps = header->CurrStRps;
    if (rps == nullptr) {
        *rc = ZQPS_OK; // no set: no picture to look up
        return true;
    }
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    const int entries = ZQPS_rpsEntryLimit(rps->NumEntries);
    const int longFrom = rps->NumDeltaPocs;
    if (longFrom < shortTerm) {
        return false; // entries of both kinds at once: the lists tell
    }
    const uint32_t used = usedEntries(rps);
    const uint32_t shortUsed = used & ZQPS_lowBits(shortTerm);
    const uint32_t longUsed =
        entries > longFrom ? used & ZQPS_lowBits(entries) & ~ZQPS_lowBits(longFrom) : 0;
    if ((shortUsed & ~present.shortTerm) != 0 || (longUsed & ~present.longTerm) != 0) {
        return false;
    }
    // The two kinds of entries lie in separate bits of the set.
    const uint32_t allUsed = shortUsed | longUsed;
    *rc = allUsed == 0 ? ZQPS_OK : checkIndices(header, allUsed);
    return true;
}

// The lists built entry by entry, for a set with entries missing.
int32_t checkBuiltLists(const HevcSliceHeader *header, HevcRpsPresence present) {
    const CurrRefs refs = collectCurrRefs(header->CurrStRps, present);

    TempList temp0{0, 0}; // RefPicListTemp0
    append(&temp0, refs.before);
    append(&temp0, refs.after);
    append(&temp0, refs.lt);
    if (temp0.count == 0) {
        return ZQPS_OK; // no picture of the set to look up
    }
    int32_t rc = checkRefList(header, temp0, 0, header->num_ref_idx_l0_active,
                              header->ref_pic_list_modification_flag_l0, header->list_entry_l0);
    if (rc == ZQPS_OK && header->slice_type == ZQPS_SLICE_B) { // P slices have list 0 only
        TempList temp1{0, 0};                                  // RefPicListTemp1
        append(&temp1, refs.after);
        append(&temp1, refs.before);
        append(&temp1, refs.lt);
        rc = checkRefList(header, temp1, 1, header->num_ref_idx_l1_active,
                          header->ref_pic_list_modification_flag_l1, header->list_entry_l1);
    }
    if (rc < 0) {
        return rc;
    }
    // The lists hold present pictures only; an entry of the three sets that
    // they leave out may still be missing.
    const bool allThere = refs.before.present == ZQPS_lowBits(refs.before.count) &&
                          refs.after.present == ZQPS_lowBits(refs.after.count) &&
                          refs.lt.present == ZQPS_lowBits(refs.lt.count);
    return allThere ? ZQPS_OK : ZQPS_REF_UNUSED_MISSING;
}

} // namespace

int32_t ZQPS_checkRefPicListsPresent(const HevcSliceHeader *header, HevcRpsPresence present) {
    int32_t rc = ZQPS_OK;
    return checkAllPresent(header, present, &rc) ? rc : checkBuiltLists(header, present);
}

int32_t ZQPS_checkRefPicLists(const HevcPicSlot *picSlots, const HevcSliceHeader *header) {
    const int32_t rc = ZQPS_checkRefPicListsPresent(header, ZQPS_findRpsEntries(picSlots, header));
    return rc == ZQPS_REF_UNUSED_MISSING ? ZQPS_OK : rc;
}
