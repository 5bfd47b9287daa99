// SPDX-License-Identifier: MIT
// The picture table: a model of the decoded picture buffer that records the
// picture order count of every picture still available for reference.
//
// A slot is free when inUse is 0. Free slots carry PicOrderCntVal -1, but that
// count is no marker: a stream that starts with a CRA picture gives real
// pictures negative counts, -1 among them.
#include <cstddef>
#include <cstdio>

#if defined(__SSE2__) && !defined(ZQHEVC_FORCE_SCALAR)
#define ZQPS_HAVE_SSE2 1
#include <emmintrin.h>
#endif

#include "bitstream/nal_unit_types.h"
#include "common/bit_ops.h"
#include "common/inlining.h"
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

// The current picture's set, ready to be matched against the pictures of
// the table.
struct RpsNames {
    const HevcStRps *rps;  // null: no set, which names nothing
    uint32_t poc;          // PicOrderCntVal of the current picture
    uint32_t mask;         // MaxPicOrderCntLsb - 1 (0 for a set without long-term entries)
    int shortTerm;         // NumNegativePics + NumPositivePics, kept to 16
    int longFrom;          // NumDeltaPocs: the first long-term entry
    int entries;           // NumEntries, kept to 16
    uint32_t shortEntries; // bits 0 to shortTerm - 1
    int groups;            // 1, 2 or 4: the groups of four sums in shortValue that are set
    // PicOrderCntVal + DeltaPoc of each short-term entry (and of whatever
    // the set holds behind them, which shortEntries masks off).
    alignas(16) uint32_t shortValue[ZQPS_MAX_RPS_ENTRIES];
};

ZQPS_ALWAYS_INLINE void nameEntries(const HevcSliceHeader *header, RpsNames *names) {
    // Worked out in locals and stored once each: the stores into names could
    // otherwise be taken to change the set they are read from.
    const HevcStRps *rps = header->CurrStRps;
    const uint32_t poc = bitsOf(header->PicOrderCntVal);
    names->rps = rps;
    names->poc = poc;
    if (rps == nullptr) {
        names->mask = 0;
        names->shortTerm = 0;
        names->longFrom = 0;
        names->entries = 0;
        names->shortEntries = 0;
        names->groups = 1;
        for (uint32_t &value : names->shortValue) {
            value = 0;
        }
        return;
    }
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    const int longFrom = rps->NumDeltaPocs;
    const int entries = ZQPS_rpsEntryLimit(rps->NumEntries);
    names->shortTerm = shortTerm;
    names->longFrom = longFrom;
    names->entries = entries;
    names->shortEntries = ZQPS_lowBits(shortTerm);
    // Only long-term entries ask for the mask.
    names->mask = entries > shortTerm || entries > longFrom ? pocLsbMask(header->sps) : 0u;
    // Most sets have no more than four short-term entries, or eight: only
    // the groups of four that hold them are summed and compared.
    const int groups = shortTerm <= 4 ? 1 : (shortTerm <= 8 ? 2 : 4);
    names->groups = groups;
    // The sums of those groups: the ones behind the short-term entries are
    // masked off by shortEntries. Wraparound sums: the deltas come from the
    // stream.
#if defined(ZQPS_HAVE_SSE2)
    const __m128i base = _mm_set1_epi32(static_cast<int>(poc));
    const auto *deltas = reinterpret_cast<const __m128i *>(rps->DeltaPoc);
    auto *values = reinterpret_cast<__m128i *>(names->shortValue);
    for (int v = 0; v < groups; ++v) {
        _mm_store_si128(values + v, _mm_add_epi32(base, _mm_loadu_si128(deltas + v)));
    }
#else
    for (int i = 0; i < 4 * groups; ++i) {
        names->shortValue[i] = poc + bitsOf(rps->DeltaPoc[i]);
    }
#endif
}

// The short-term entries that name the picture with count p: the first
// 4 * Groups sums (names.groups of them) compared at once where SSE2 is
// there.
template <int Groups> uint32_t shortTermMatches(const RpsNames &names, uint32_t p) {
#if defined(ZQPS_HAVE_SSE2)
    const __m128i count = _mm_set1_epi32(static_cast<int>(p));
    const auto *values = reinterpret_cast<const __m128i *>(names.shortValue);
    const __m128i first = _mm_cmpeq_epi32(count, _mm_load_si128(values));
    if (Groups == 1) {
        const auto bits = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(first)));
        return bits & names.shortEntries;
    }
    const __m128i low = _mm_packs_epi32(first, _mm_cmpeq_epi32(count, _mm_load_si128(values + 1)));
    if (Groups == 2) {
        const auto bits =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, _mm_setzero_si128())));
        return bits & names.shortEntries;
    }
    const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(count, _mm_load_si128(values + 2)),
                                         _mm_cmpeq_epi32(count, _mm_load_si128(values + 3)));
    const auto bits = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
    return bits & names.shortEntries;
#else
    uint32_t bits = 0;
    for (int i = 0; i < names.shortTerm; ++i) {
        bits |= static_cast<uint32_t>(p == names.shortValue[i]) << i;
    }
    return bits;
#endif
}

// Whether a long-term entry names the picture with count p, for the marking:
// by full count, or by the low bits of both.
bool namesLongTerm(const RpsNames &names, int i, int32_t p) {
    const HevcStRps *rps = names.rps;
    return rps->delta_poc_msb_present_flag[i] != 0
               ? p == rps->PocLt[i]
               : (bitsOf(p) & names.mask) == (bitsOf(rps->PocLt[i]) & names.mask);
}

// Whether the reference check finds the long-term entry of count value in
// the picture with count p: by full count when msb is 1, else by the low bits
// of p against the value as it stands.
inline bool findsLongTerm(int32_t p, int32_t value, uint8_t msb, uint32_t mask) {
    return msb != 0 ? p == value : (bitsOf(p) & mask) == bitsOf(value);
}

// The long-term entries that the reference check finds in the picture with
// count p; never the current picture's count. Out of line: most sets have no
// long-term entries, and the callers ask first.
ZQPS_NOINLINE uint32_t longTermMatches(const RpsNames &names, int32_t p) {
    uint32_t bits = 0;
    if (bitsOf(p) == names.poc) {
        return 0;
    }
    const HevcStRps *rps = names.rps;
    for (int i = names.longFrom; i < names.entries; ++i) {
        const bool match =
            findsLongTerm(p, rps->PocLt[i], rps->delta_poc_msb_present_flag[i], names.mask);
        bits |= static_cast<uint32_t>(match) << i;
    }
    return bits;
}

// Whether a long-term entry of the current set names the picture with
// count p, for the marking.
ZQPS_NOINLINE bool isNamedLongTerm(const RpsNames &names, int32_t p) {
    for (int i = names.shortTerm; i < names.entries; ++i) {
        if (namesLongTerm(names, i, p)) {
            return true;
        }
    }
    return false;
}

// Whether the current set names the picture with count p, as a short-term
// entry (also those that only later pictures use) or a long-term one.
inline bool isNamed(const RpsNames &names, uint32_t shortBits, int32_t p) {
    return shortBits != 0 || (names.entries > names.shortTerm && isNamedLongTerm(names, p));
}

inline void addPicture(HevcRpsPresence *present, const RpsNames &names, uint32_t shortBits,
                       int32_t p) {
    present->shortTerm |= shortBits;
    if (names.entries > names.longFrom) {
        present->longTerm |= longTermMatches(names, p);
    }
}

constexpr uint32_t kAllSlots = (uint32_t{1} << ZQPS_PIC_SLOT_COUNT) - 1u;
static_assert(ZQPS_PIC_SLOT_COUNT < 32, "a slot per bit of a 32-bit mask");

// The slots in use, bit i for slot i, so that the marking visits only the
// pictures.
uint32_t slotsInUse(const HevcPicSlot *picSlots) {
#if defined(ZQPS_HAVE_SSE2)
    // Four slots are three vectors of 32-bit words, inUse being word 1, 4, 7
    // and 10 of them: two shuffles take each out twice, a third puts the
    // four in slot order, and one compare tests them together.
    static_assert(sizeof(HevcPicSlot) == 12 && offsetof(HevcPicSlot, inUse) == 4,
                  "slots of three words with inUse second");
    static_assert(ZQPS_PIC_SLOT_COUNT % 4 == 0, "whole groups of four slots");
    const auto *words = reinterpret_cast<const __m128i *>(picSlots);
    const __m128i zero = _mm_setzero_si128();
    uint32_t free = 0;
    for (int group = 0; group < ZQPS_PIC_SLOT_COUNT / 4; ++group) {
        const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(words + 3 * group));
        const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(words + 3 * group + 1));
        const __m128 c = _mm_castsi128_ps(_mm_loadu_si128(words + 3 * group + 2));
        const __m128 first = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 0, 1, 1));  // 0 0 1 2
        const __m128 second = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3)); // 2 2 3 3
        const __m128i flags =
            _mm_castps_si128(_mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0)));
        const auto freeBits =
            static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(flags, zero))));
        free |= freeBits << (4 * group);
    }
    return ~free & kAllSlots;
#else
    uint32_t inUse = 0;
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        inUse |= static_cast<uint32_t>(picSlots[i].inUse != 0) << i;
    }
    return inUse;
#endif
}

// The first slice segment of a picture that is no IDR or BLA picture, in one
// pass over the table: the duplicate count test, the first free slot and
// the marking are all worked out before anything changes, so that a
// duplicate leaves the table as it was. 0 or ZQPS_ERR_DUPLICATE_POC.
template <int Groups>
int32_t markTable(HevcDiagnostics *diagnostics, HevcPicSlot *picSlots,
                  const HevcSliceHeader *header, uint32_t sequence, HevcPicSlot **current,
                  HevcRpsPresence *present, const RpsNames &names) {
    const int32_t poc = header->PicOrderCntVal;
    const uint32_t inUse = slotsInUse(picSlots);
    uint32_t unnamed = 0; // slots the marking frees
    for (uint32_t rest = inUse; rest != 0; rest &= rest - 1u) {
        const int i = ZQPS_lowestBit(rest);
        const HevcPicSlot &slot = picSlots[i];
        const int32_t p = slot.PicOrderCntVal;
        // Within one coded video sequence every picture has a count of its
        // own; pictures that an earlier sequence left in the table do not
        // count.
        if (p == poc && slot.sequence == sequence) {
            return ZQPS_COLD_CALL(ZQPS_message(
                diagnostics,
                ZQPS_reasonValue(ZQPS_ERR_DUPLICATE_POC, ZQPS_element("PicOrderCntVal"), poc,
                                 "PicOrderCntVal repeated in the coded video "
                                 "sequence",
                                 "8.3.1"),
                "[HevcParser]\xA3\xBA"
                "duplicate picture order count %d in the coded video sequence\n",
                poc));
        }
        const uint32_t shortBits = shortTermMatches<Groups>(names, bitsOf(p));
        if (isNamed(names, shortBits, p)) {
            addPicture(present, names, shortBits, p);
        } else {
            unnamed |= uint32_t{1} << i;
        }
    }
    for (; unnamed != 0; unnamed &= unnamed - 1u) {
        freeSlot(&picSlots[ZQPS_lowestBit(unnamed)]);
    }
    const uint32_t free = ~inUse & kAllSlots;
    *current = free == 0 ? nullptr : &picSlots[ZQPS_lowestBit(free)];
    if (*current != nullptr) {
        addPicture(present, names, shortTermMatches<Groups>(names, bitsOf(poc)), poc);
    }
    return ZQPS_OK;
}

int32_t beginPicture(HevcDiagnostics *diagnostics, HevcPicSlot *picSlots,
                     const HevcSliceHeader *header, uint32_t sequence, HevcPicSlot **current,
                     HevcRpsPresence *present) {
    RpsNames names;
    nameEntries(header, &names);
    if (names.groups == 1) {
        return markTable<1>(diagnostics, picSlots, header, sequence, current, present, names);
    }
    if (names.groups == 2) {
        return markTable<2>(diagnostics, picSlots, header, sequence, current, present, names);
    }
    return markTable<4>(diagnostics, picSlots, header, sequence, current, present, names);
}

// The reason of a failed reference check: every entry of the set that the
// current picture uses and the table lacks, in the set's order, by its
// count (a long-term entry by the count or low bits its header sent).
ZQPS_COLD int32_t failMissing(HevcDiagnostics *diagnostics, const HevcSliceHeader *header,
                              HevcRpsPresence present) {
    if (diagnostics == nullptr) {
        return ZQPS_ERR_REF_MISSING;
    }
    HevcMissingPictures *missing = &diagnostics->missing;
    missing->count = 0;
    const HevcStRps *rps = header->CurrStRps;
    const int shortTerm =
        rps == nullptr ? 0 : ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    const int entries = rps == nullptr ? 0 : ZQPS_rpsEntryLimit(rps->NumEntries);
    for (int i = 0; i < entries; ++i) {
        const bool longTerm = i >= rps->NumDeltaPocs;
        if (rps->UsedByCurrPic[i] == 0 || (!longTerm && i >= shortTerm)) {
            continue;
        }
        const uint32_t bits = longTerm ? present.longTerm : present.shortTerm;
        if (((bits >> i) & 1u) != 0) {
            continue;
        }
        if (missing->count < ZQPS_MAX_MISSING_LISTED) {
            missing->PicOrderCntVal[missing->count] =
                longTerm ? rps->PocLt[i]
                         : static_cast<int32_t>(bitsOf(header->PicOrderCntVal) +
                                                bitsOf(rps->DeltaPoc[i]));
            missing->longTerm[missing->count] = longTerm ? 1 : 0;
        }
        ++missing->count;
    }
    // The reason's text lists them behind the rule and their count.
    if (missing->count != 0) {
        return ZQPS_failRuleValue(
            diagnostics, ZQPS_ERR_REF_MISSING, ZQPS_element(nullptr), missing->count,
            "reference pictures missing from the decoded picture buffer", "8.3.2");
    }
    // Every entry there, but a list index beyond the set.
    return ZQPS_failRule(diagnostics, ZQPS_ERR_REF_MISSING, ZQPS_element(nullptr),
                         "a reference picture list entry names no picture of the set", "8.3.4");
}

// The warning of a slice segment whose lists are sound while an entry of
// RefPicSetStCurrBefore, RefPicSetStCurrAfter or RefPicSetLtCurr is
// missing: H.265 8.3.2 allows no such entry to be "no reference picture",
// but no list uses it and the picture is accepted. The reason names the
// first one missing by its count (a long-term entry by the count or low
// bits its header sent).
ZQPS_COLD int32_t warnUnusedMissing(HevcDiagnostics *diagnostics, const HevcSliceHeader *header,
                                    HevcRpsPresence present) {
    const HevcStRps *rps = header->CurrStRps;
    if (diagnostics == nullptr || rps == nullptr) {
        return ZQPS_OK;
    }
    const int negative = ZQPS_rpsEntryLimit(rps->NumNegativePics);
    const int shortTerm = ZQPS_rpsEntryLimit(rps->NumNegativePics + rps->NumPositivePics);
    const int entries = ZQPS_rpsEntryLimit(rps->NumEntries);
    for (int i = 0; i < entries; ++i) {
        const bool longTerm = i >= rps->NumDeltaPocs;
        if (rps->UsedByCurrPic[i] == 0 || (!longTerm && i >= shortTerm)) {
            continue;
        }
        const uint32_t bits = longTerm ? present.longTerm : present.shortTerm;
        if (((bits >> i) & 1u) != 0) {
            continue;
        }
        const char *set = longTerm       ? "PocLtCurr"
                          : i < negative ? "PocStCurrBefore"
                                         : "PocStCurrAfter";
        const int32_t poc =
            longTerm
                ? rps->PocLt[i]
                : static_cast<int32_t>(bitsOf(header->PicOrderCntVal) + bitsOf(rps->DeltaPoc[i]));
        ZQPS_warning(diagnostics,
                     ZQPS_reasonValue(ZQPS_FINDING_TOLERATED, ZQPS_element(set), poc,
                                      "a reference picture of the current picture missing from "
                                      "the decoded picture buffer, though no reference picture "
                                      "list uses it",
                                      "8.3.2"));
        return ZQPS_OK;
    }
    return ZQPS_OK;
}

} // namespace

int32_t ZQPS_updatePicSlots(HevcDiagnostics *diagnostics, HevcPicSlot *picSlots,
                            const HevcSliceHeader *header, uint32_t sequence) {
    HevcRpsPresence present{0, 0};
    bool marked = false;
    if (header->first_slice_segment_in_pic_flag != 0) {
        HevcPicSlot *current = &picSlots[0];
        if (emptiesTable(header->nal_unit_type)) {
            for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
                freeSlot(&picSlots[i]);
            }
        } else {
            // The current picture takes its slot before the marking frees any.
            const int32_t rc =
                beginPicture(diagnostics, picSlots, header, sequence, &current, &present);
            if (rc < 0) {
                return rc;
            }
            marked = true;
        }
        if (current == nullptr) {
            ZQPS_COLD_CALL(ZQPS_message(
                diagnostics,
                ZQPS_reasonValue(ZQPS_OK, ZQPS_element("PicOrderCntVal"), header->PicOrderCntVal,
                                 "no free slot in the picture table: the picture is not "
                                 "kept for reference",
                                 nullptr),
                "[HevcParser]\xA3\xBA"
                "worning: current pic buffer overflower, the buffer size is: %d\n",
                ZQPS_PIC_SLOT_COUNT));
        } else {
            current->inUse = 1;
            current->PicOrderCntVal = header->PicOrderCntVal;
            current->sequence = sequence;
        }
    }
    if (header->dependent_slice_segment_flag == 0 && header->slice_type != ZQPS_SLICE_I) {
        // The marking has found the entries present; a later slice segment
        // of the picture looks them up in the table it left.
        if (!marked) {
            present = ZQPS_findRpsEntries(picSlots, header);
        }
        const int32_t rc = ZQPS_checkRefPicListsPresent(header, present);
        if (rc != ZQPS_OK) {
            return rc < 0 ? failMissing(diagnostics, header, present)
                          : warnUnusedMissing(diagnostics, header, present);
        }
    }
    return ZQPS_OK;
}

namespace {

template <int Groups>
HevcRpsPresence findEntries(const HevcPicSlot *picSlots, const RpsNames &names) {
    HevcRpsPresence present{0, 0};
    for (int i = 0; i < ZQPS_PIC_SLOT_COUNT; ++i) {
        const HevcPicSlot &slot = picSlots[i];
        if (slot.inUse != 0) {
            const int32_t p = slot.PicOrderCntVal;
            addPicture(&present, names, shortTermMatches<Groups>(names, bitsOf(p)), p);
        }
    }
    return present;
}

} // namespace

HevcRpsPresence ZQPS_findRpsEntries(const HevcPicSlot *picSlots, const HevcSliceHeader *header) {
    RpsNames names;
    nameEntries(header, &names);
    if (names.groups == 1) {
        return findEntries<1>(picSlots, names);
    }
    if (names.groups == 2) {
        return findEntries<2>(picSlots, names);
    }
    return findEntries<4>(picSlots, names);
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
        if (findsLongTerm(slot->PicOrderCntVal, value, msb, mask)) {
            return slot;
        }
    }
    return nullptr;
}
