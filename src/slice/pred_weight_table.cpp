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

// What one list of the table is read with.
struct ListContext {
    int list;                // 0 or 1
    uint32_t count;          // num_ref_idx_lX_active, at most 16
    uint32_t lumaUnit;       // 1 << luma_log2_weight_denom
    uint32_t chromaUnit;     // 1 << ChromaLog2WeightDenom
    int32_t chromaDenom;     // ChromaLog2WeightDenom
    bool chroma;             // ChromaArrayType is not 0
    bool currPicRefs;        // the PPS lets the current picture be a reference
    int32_t chromaHalfRange; // WpOffsetHalfRangeC
};

// Bit i of the result is bit count - 1 - i of bits: the flags of a list
// in index order, the first read being the most significant.
uint32_t reverseBits(uint32_t bits, uint32_t count) {
    uint32_t out = 0;
    for (uint32_t i = 0; i < count; ++i, bits >>= 1) {
        out = out << 1 | (bits & 1u);
    }
    return out;
}

// The luma_weight_lX_flag or chroma_weight_lX_flag of every active index,
// bit i for index i: read in one piece unless the current picture is among
// the list's entries. An entry that is the current picture itself carries no
// flags (7.3.6.3 from the second edition on: the flags are coded for
// pictures of another layer or another count only).
uint32_t readWeightFlags(HevcBitReader *reader, const HevcSliceHeader *header,
                         const ListContext &lc) {
    if (!lc.currPicRefs) {
        return reverseBits(ZQPS_readBits(reader, lc.count), lc.count);
    }
    uint32_t flags = 0;
    for (uint32_t i = 0; i < lc.count; ++i) {
        if (!ZQPS_isCurrPicRefEntry(header, lc.list, i)) {
            flags |= static_cast<uint32_t>(ZQPS_readFlag(reader)) << i;
        }
    }
    return flags;
}

// delta_*_weight_lX and the offset element, both se(v), of a component
// whose flag is set.
void readWeight(HevcBitReader *reader, HevcPredWeightEntry *e, uint32_t unit) {
    const int32_t delta = ZQPS_readSe(reader);
    e->weight = toSigned(unit + toUnsigned(delta));
    e->offset = ZQPS_readSe(reader);
}

// One list: all luma flags, all chroma flags, then per reference index with
// a flag set the luma weight and offset and those of Cb and Cr.
void readList(HevcBitReader *reader, const HevcSliceHeader *header, HevcPredWeightTable *table,
              const ListContext &lc) {
    const uint32_t luma = readWeightFlags(reader, header, lc);
    const uint32_t chroma = lc.chroma ? readWeightFlags(reader, header, lc) : 0;
    table->luma_weight_flags[lc.list] = static_cast<uint16_t>(luma);
    table->chroma_weight_flags[lc.list] = static_cast<uint16_t>(chroma);
    HevcPredWeightEntry(*list)[3] = table->entry[lc.list];
    for (uint32_t rest = luma | chroma; rest != 0; rest &= rest - 1u) {
        const auto i = static_cast<uint32_t>(ZQPS_lowestBit(rest));
        if ((luma >> i) & 1u) {
            readWeight(reader, &list[i][0],
                       lc.lumaUnit); // delta_luma_weight_lX[ i ], luma_offset_lX[ i ]
        }
        if ((chroma >> i) & 1u) {
            for (int j = 1; j <= 2; ++j) {
                // delta_chroma_weight_lX[ i ][ j ], delta_chroma_offset_lX[ i ][ j ]
                HevcPredWeightEntry &c = list[i][j];
                readWeight(reader, &c, lc.chromaUnit);
                c.offset = chromaOffset(c.offset, c.weight, lc.chromaDenom, lc.chromaHalfRange);
            }
        }
    }
}

int32_t readPredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    const bool chroma = sps->ChromaArrayType != 0;
    const uint32_t lumaDenom = ZQPS_readUe(reader); // luma_log2_weight_denom ue(v)
    if (lumaDenom > kMaxLog2WeightDenom) {
        return ZQPS_ERR_SLICE_VALUE;
    }
    int64_t chromaDenom = lumaDenom;
    if (chroma) {
        const int32_t deltaChroma = ZQPS_readSe(reader); // delta_chroma_log2_weight_denom se(v)
        chromaDenom += deltaChroma;
        if (chromaDenom < 0 || chromaDenom > kMaxLog2WeightDenom) {
            return ZQPS_ERR_SLICE_VALUE;
        }
    }
    HevcPredWeightTable *table = &header->predWeightTable;
    table->luma_log2_weight_denom = static_cast<int32_t>(lumaDenom);
    table->ChromaLog2WeightDenom = static_cast<int32_t>(chromaDenom);
    // WpOffsetHalfRangeC (7-41): 2^(BitDepthC - 1) with high-precision offsets.
    const int32_t chromaHalfRange =
        sps->rangeExtension.high_precision_offsets_enabled_flag ? 1 << (sps->BitDepthC - 1) : 128;
    ListContext lc{0,
                   entriesOf(header->num_ref_idx_l0_active),
                   1u << lumaDenom,
                   1u << chromaDenom,
                   static_cast<int32_t>(chromaDenom),
                   chroma,
                   header->pps->sccExtension.pps_curr_pic_ref_enabled_flag != 0,
                   chromaHalfRange};
    readList(reader, header, table, lc);
    if (header->slice_type == kSliceB) {
        lc.list = 1;
        lc.count = entriesOf(header->num_ref_idx_l1_active);
        readList(reader, header, table, lc);
    }
    return ZQPS_OK;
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
