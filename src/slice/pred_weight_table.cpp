// SPDX-License-Identifier: MIT
// pred_weight_table( ), H.265 clause 7.3.6.3: the weights and offsets of
// every active reference index. Luma weights only when ChromaArrayType is 0;
// wider chroma offsets with high_precision_offsets_enabled_flag.
//
// All arithmetic is 32-bit with wraparound, done in unsigned numbers: the
// weights and offsets come from the stream unchecked.
#include "bitstream/nal_unit_types.h"
#include "common/bit_ops.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "slice/slice_header.h"

namespace {

constexpr uint8_t kSliceB = ZQPS_SLICE_B;
constexpr uint8_t kSliceP = ZQPS_SLICE_P;

constexpr auto kRefIdxCount = static_cast<uint32_t>(ZQPS_WEIGHT_TABLE_REFS);
constexpr uint32_t kMaxLog2WeightDenom = 7; // H.265's range for both denominators
constexpr uint32_t kMaxWeightFlagSum = 24;

inline int32_t toSigned(uint32_t value) {
    return static_cast<int32_t>(value);
}
inline uint32_t toUnsigned(int32_t value) {
    return static_cast<uint32_t>(value);
}

int32_t clip3(int32_t low, int32_t high, int32_t value) {
    return value < low ? low : (value > high ? high : value);
}

// ChromaOffsetLX (7-56); the shift is arithmetic. halfRange is
// WpOffsetHalfRangeC: 128, or 2^(BitDepthC - 1) with high-precision offsets.
int32_t chromaOffset(int32_t deltaOffset, int32_t weight, int32_t log2Denom, int32_t halfRange) {
    const uint32_t half = toUnsigned(halfRange);
    const int32_t scaled = toSigned(half * toUnsigned(weight)) >> log2Denom;
    return clip3(-halfRange, halfRange - 1,
                 toSigned(half + toUnsigned(deltaOffset) - toUnsigned(scaled)));
}

// The table's entries for an active count (at most 15, as the header keeps it).
uint32_t entriesOf(uint32_t activeCount) {
    return activeCount < kRefIdxCount ? activeCount : kRefIdxCount;
}

// What the flags of one list are read with.
struct ListContext {
    int list;         // 0 or 1
    uint32_t count;   // num_ref_idx_lX_active, at most 16
    bool chroma;      // ChromaArrayType is not 0
    bool currPicRefs; // the PPS lets the current picture be a reference
};

// Bit i of the result is bit count - 1 - i of bits (count at most 16): the
// flags of a list in index order, the first read being the most
// significant. The halves, quarters, nibbles and bit pairs of 16 bits swap
// places, then the count's bits are taken from the top.
uint32_t reverseBits(uint32_t bits, uint32_t count) {
    uint32_t x = bits;
    x = ((x >> 1) & 0x5555u) | ((x & 0x5555u) << 1);
    x = ((x >> 2) & 0x3333u) | ((x & 0x3333u) << 2);
    x = ((x >> 4) & 0x0F0Fu) | ((x & 0x0F0Fu) << 4);
    x = ((x >> 8) & 0x00FFu) | ((x & 0x00FFu) << 8);
    return x >> (16u - count);
}

// The luma_weight_lX_flag or chroma_weight_lX_flag of every active index,
// bit i for index i, one flag at a time: the path for a PPS that lets the
// current picture be a reference. An entry that is the current picture
// itself carries no flags (7.3.6.3 from the second edition on: the flags are
// coded for pictures of another layer or another count only).
uint32_t readFlagsEntryByEntry(HevcBitReader *reader, const HevcSliceHeader *header,
                               const ListContext &lc) {
    uint32_t flags = 0;
    for (uint32_t i = 0; i < lc.count; ++i) {
        if (!ZQPS_isCurrPicRefEntry(header, lc.list, i)) {
            flags |= static_cast<uint32_t>(ZQPS_readFlag(reader)) << i;
        }
    }
    return flags;
}

// The luma and chroma flags of a list, bit i for index i.
struct WeightFlags {
    uint32_t luma;
    uint32_t chroma;
};

// Both runs of flags of a list. Without the current picture among the
// entries every active index has its flags, so the luma run and the chroma
// run behind it (at most 2 x 16 bits) are read in one piece.
WeightFlags readWeightFlags(HevcBitReader *reader, const HevcSliceHeader *header,
                            const ListContext &lc) {
    if (lc.currPicRefs) {
        const uint32_t luma = readFlagsEntryByEntry(reader, header, lc);
        return {luma, lc.chroma ? readFlagsEntryByEntry(reader, header, lc) : 0u};
    }
    const uint32_t chromaCount = lc.chroma ? lc.count : 0u;
    const uint32_t both = ZQPS_readBits(reader, lc.count + chromaCount);
    if (both == 0) {
        return {0u, 0u}; // the usual case: default weights throughout
    }
    const uint32_t chroma = both & ZQPS_lowBits(static_cast<int>(chromaCount));
    return {reverseBits(both >> chromaCount, lc.count), reverseBits(chroma, chromaCount)};
}

// delta_luma_weight_lX and delta_chroma_weight_lX range over -128 to 127
// (7.4.7.3).
constexpr int32_t kMaxDeltaWeight = 127;

// The elements of a weighted component by list: [list][component 0 luma,
// else chroma].
constexpr const char *kWeightName[2][2] = {{"delta_luma_weight_l0", "delta_chroma_weight_l0"},
                                           {"delta_luma_weight_l1", "delta_chroma_weight_l1"}};
constexpr const char *kOffsetName[2][2] = {{"luma_offset_l0", "delta_chroma_offset_l0"},
                                           {"luma_offset_l1", "delta_chroma_offset_l1"}};

// The element of reference index i and component c (0 Y, 1 Cb, 2 Cr): the
// luma ones with one index, the chroma ones with j = c - 1 as well.
HevcElementName weightElement(const char *const (&names)[2][2], int list, uint32_t i, int c) {
    return c == 0 ? ZQPS_element(names[list][0], static_cast<int32_t>(i))
                  : ZQPS_element(names[list][1], static_cast<int32_t>(i), c - 1);
}

// delta_*_weight_lX and the offset element, both se(v), of component c of
// reference index i of a list, whose flag is set; both are read before
// either is checked. ZQPS_ERR_SLICE_VALUE when the weight's delta or the
// offset element lies outside its range: -128 to 127, and -offsetLimit to
// offsetLimit - 1.
ZQPS_ALWAYS_INLINE int32_t readWeight(HevcBitReader *reader, HevcPredWeightEntry *e, uint32_t unit,
                                      int32_t offsetLimit, int list, uint32_t i, int c) {
    const int32_t delta = ZQPS_readSe(reader);
    e->weight = toSigned(unit + toUnsigned(delta));
    e->offset = ZQPS_readSe(reader);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, weightElement(kWeightName, list, i, c), delta,
                     -kMaxDeltaWeight - 1, kMaxDeltaWeight, "7.4.7.3");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, weightElement(kOffsetName, list, i, c),
                     e->offset, -offsetLimit, offsetLimit - 1, "7.4.7.3");
    return ZQPS_OK;
}

// The weights and offsets of a list, per reference index with a flag set
// the luma weight and offset and those of Cb and Cr; the denominators are
// the table's. 0 or ZQPS_ERR_SLICE_VALUE for a value out of its range.
int32_t readWeights(HevcBitReader *reader, const HevcSliceHeader *header,
                    HevcPredWeightTable *table, int listIndex, WeightFlags flags) {
    const HevcSps *sps = header->sps;
    const uint32_t lumaUnit = 1u << table->luma_log2_weight_denom;
    const int32_t chromaDenom = table->ChromaLog2WeightDenom;
    const uint32_t chromaUnit = 1u << chromaDenom;
    // WpOffsetHalfRangeY and WpOffsetHalfRangeC (7-33, 7-41): 128, or
    // 2^(BitDepth - 1) with high-precision offsets.
    const bool highPrecision = sps->rangeExtension.high_precision_offsets_enabled_flag != 0;
    const int32_t lumaHalfRange = highPrecision ? 1 << (sps->BitDepthY - 1) : 128;
    const int32_t chromaHalfRange = highPrecision ? 1 << (sps->BitDepthC - 1) : 128;
    HevcPredWeightEntry(*list)[3] = table->entry[listIndex];
    for (uint32_t rest = flags.luma | flags.chroma; rest != 0; rest &= rest - 1u) {
        const auto i = static_cast<uint32_t>(ZQPS_lowestBit(rest));
        // delta_luma_weight_lX[ i ], luma_offset_lX[ i ]
        if (((flags.luma >> i) & 1u) &&
            readWeight(reader, &list[i][0], lumaUnit, lumaHalfRange, listIndex, i, 0) < 0) {
            return ZQPS_ERR_SLICE_VALUE; // recorded by readWeight
        }
        if ((flags.chroma >> i) & 1u) {
            for (int j = 1; j <= 2; ++j) {
                // delta_chroma_weight_lX[ i ][ j ], delta_chroma_offset_lX[ i ][ j ]
                HevcPredWeightEntry &c = list[i][j];
                if (readWeight(reader, &c, chromaUnit, 4 * chromaHalfRange, listIndex, i, j) < 0) {
                    return ZQPS_ERR_SLICE_VALUE; // recorded by readWeight
                }
                c.offset = chromaOffset(c.offset, c.weight, chromaDenom, chromaHalfRange);
            }
        }
    }
    return ZQPS_OK;
}

// One list: all luma flags, all chroma flags, then the entries flagged.
// 0, or ZQPS_ERR_SLICE_VALUE for a weight or offset out of its range.
inline int32_t readList(HevcBitReader *reader, const HevcSliceHeader *header,
                        HevcPredWeightTable *table, const ListContext &lc) {
    const WeightFlags flags = readWeightFlags(reader, header, lc);
    table->luma_weight_flags[lc.list] = static_cast<uint16_t>(flags.luma);
    table->chroma_weight_flags[lc.list] = static_cast<uint16_t>(flags.chroma);
    if ((flags.luma | flags.chroma) == 0) {
        return ZQPS_OK;
    }
    return readWeights(reader, header, table, lc.list, flags);
}

// At most 24 weights and offsets per slice: sumWeightL0Flags, plus
// sumWeightL1Flags in a B slice, a chroma flag counting twice (7.4.7.3).
// Lists of 8 entries in all cannot exceed it, and are not counted. 0 or
// ZQPS_ERR_SLICE_VALUE.
int32_t checkWeightFlagLimit(HevcDiagnostics *diagnostics, const HevcPredWeightTable *table,
                             uint32_t entries, bool listOne) {
    if (3u * entries <= kMaxWeightFlagSum) {
        return ZQPS_OK;
    }
    int sum = 0;
    for (int list = 0; list <= (listOne ? 1 : 0); ++list) {
        sum += ZQPS_countBits(table->luma_weight_flags[list]) +
               2 * ZQPS_countBits(table->chroma_weight_flags[list]);
    }
    ZQPS_CHECK_RANGE(diagnostics, ZQPS_ERR_SLICE_VALUE,
                     listOne ? "sumWeightL0Flags + sumWeightL1Flags" : "sumWeightL0Flags", sum, 0,
                     kMaxWeightFlagSum, "7.4.7.3");
    return ZQPS_OK;
}

int32_t readPredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    const bool chroma = sps->ChromaArrayType != 0;
    const uint32_t lumaDenom = ZQPS_readUe(reader); // luma_log2_weight_denom ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SLICE_VALUE, "luma_log2_weight_denom", lumaDenom, 0,
                     kMaxLog2WeightDenom, "7.4.7.3");
    int64_t chromaDenom = lumaDenom;
    if (chroma) {
        const int32_t deltaChroma = ZQPS_readSe(reader); // delta_chroma_log2_weight_denom se(v)
        chromaDenom += deltaChroma;
        // ChromaLog2WeightDenom = luma_log2_weight_denom + the delta, 0 to 7.
        if (chromaDenom < 0 || chromaDenom > kMaxLog2WeightDenom) {
            return ZQPS_failRange(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SLICE_VALUE,
                                  ZQPS_element("delta_chroma_log2_weight_denom"), deltaChroma,
                                  -int64_t{lumaDenom}, kMaxLog2WeightDenom - int64_t{lumaDenom},
                                  "7.4.7.3");
        }
    }
    HevcPredWeightTable *table = &header->predWeightTable;
    table->luma_log2_weight_denom = static_cast<int32_t>(lumaDenom);
    table->ChromaLog2WeightDenom = static_cast<int32_t>(chromaDenom);
    ListContext lc{0, entriesOf(header->num_ref_idx_l0_active), chroma,
                   header->pps->sccExtension.pps_curr_pic_ref_enabled_flag != 0};
    if (readList(reader, header, table, lc) < 0) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    uint32_t entries = lc.count;
    const bool isB = header->slice_type == kSliceB;
    if (isB) {
        lc.list = 1;
        lc.count = entriesOf(header->num_ref_idx_l1_active);
        entries += lc.count;
        if (readList(reader, header, table, lc) < 0) {
            return ZQPS_ERR_SLICE_VALUE;
        }
    }
    return checkWeightFlagLimit(ZQPS_diagnosticsOf(reader), table, entries, isB);
}

} // namespace

int32_t ZQPS_parsePredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    const bool weighted = (pps->weighted_pred_flag && header->slice_type == kSliceP) ||
                          (pps->weighted_bipred_flag && header->slice_type == kSliceB);
    if (!weighted) {
        return ZQPS_OK;
    }
    return readPredWeightTable(reader, header);
}
