// pred_weight_table( ), H.265 clause 7.3.6.3: the weights and offsets of
// every active reference index. Luma weights only when ChromaArrayType is 0;
// wider chroma offsets with high_precision_offsets_enabled_flag.
//
// All arithmetic is 32-bit with wraparound, done in unsigned numbers: the
// weights and offsets come from the stream unchecked.
#include "bitstream/nal_unit_types.h"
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

void setDefaults(HevcPredWeightTable *table) {
    for (auto &list : table->entry) {
        for (auto &refIdx : list) {
            for (HevcPredWeightEntry &e : refIdx) {
                e.weightFlag = 0;
                e.log2WeightDenom = 0;
                e.weight = 1;
                e.offset = 0;
            }
        }
    }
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
    int32_t lumaDenom;       // luma_log2_weight_denom
    int32_t chromaDenom;     // ChromaLog2WeightDenom
    bool chroma;             // ChromaArrayType is not 0
    int32_t chromaHalfRange; // WpOffsetHalfRangeC
};

// One list: all luma flags, all chroma flags, then per reference index the
// luma weight and offset and those of Cb and Cr. An entry that is the current
// picture itself carries no flags (7.3.6.3 from the second edition on: the
// flags are coded for pictures of another layer or another count only).
void readList(HevcBitReader *reader, const HevcSliceHeader *header, HevcPredWeightEntry (*list)[3],
              const ListContext &lc) {
    for (uint32_t i = 0; i < lc.count; ++i) {
        list[i][0].log2WeightDenom = lc.lumaDenom;
        list[i][1].log2WeightDenom = lc.chromaDenom;
        list[i][2].log2WeightDenom = lc.chromaDenom;
        if (!ZQPS_isCurrPicRef(header, lc.list, i)) {
            list[i][0].weightFlag = ZQPS_readFlag(reader); // luma_weight_lX_flag u(1)
        }
    }
    for (uint32_t i = 0; lc.chroma && i < lc.count; ++i) {
        if (!ZQPS_isCurrPicRef(header, lc.list, i)) {
            const auto flag = ZQPS_readFlag(reader); // chroma_weight_lX_flag u(1)
            list[i][1].weightFlag = flag;
            list[i][2].weightFlag = flag;
        }
    }
    const uint32_t lumaUnit = 1u << lc.lumaDenom;
    const uint32_t chromaUnit = 1u << lc.chromaDenom;
    for (uint32_t i = 0; i < lc.count; ++i) {
        HevcPredWeightEntry &y = list[i][0];
        y.weight = toSigned(lumaUnit);
        y.offset = 0;
        if (y.weightFlag) {
            const int32_t delta = ZQPS_readSe(reader); // delta_luma_weight_lX[ i ] se(v)
            y.weight = toSigned(lumaUnit + toUnsigned(delta));
            y.offset = ZQPS_readSe(reader); // luma_offset_lX[ i ] se(v)
        }
        for (int j = 1; j <= 2; ++j) {
            HevcPredWeightEntry &c = list[i][j];
            c.weight = toSigned(chromaUnit);
            c.offset = 0;
            if (c.weightFlag) {
                const int32_t delta = ZQPS_readSe(reader); // delta_chroma_weight_lX[ i ][ j ] se(v)
                c.weight = toSigned(chromaUnit + toUnsigned(delta));
                const int32_t deltaOffset =
                    ZQPS_readSe(reader); // delta_chroma_offset_lX[ i ][ j ] se(v)
                c.offset = chromaOffset(deltaOffset, c.weight, lc.chromaDenom, lc.chromaHalfRange);
            }
        }
    }
}

} // namespace

int32_t ZQPS_readPredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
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
    // WpOffsetHalfRangeC (7-41): 2^(BitDepthC - 1) with high-precision offsets.
    const int32_t chromaHalfRange =
        sps->rangeExtension.high_precision_offsets_enabled_flag ? 1 << (sps->BitDepthC - 1) : 128;
    ListContext lc{0,
                   header->num_ref_idx_l0_active,
                   static_cast<int32_t>(lumaDenom),
                   static_cast<int32_t>(chromaDenom),
                   chroma,
                   chromaHalfRange};
    HevcPredWeightTable *table = &header->predWeightTable;
    lc.count = entriesOf(header->num_ref_idx_l0_active);
    readList(reader, header, table->entry[0], lc);
    if (header->slice_type == kSliceB) {
        lc.list = 1;
        lc.count = entriesOf(header->num_ref_idx_l1_active);
        readList(reader, header, table->entry[1], lc);
    }
    return ZQPS_OK;
}

int32_t ZQPS_parsePredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    const bool weighted = (pps->weighted_pred_flag && header->slice_type == kSliceP) ||
                          (pps->weighted_bipred_flag && header->slice_type == kSliceB);
    if (!weighted) {
        return ZQPS_OK;
    }
    setDefaults(&header->predWeightTable);
    return ZQPS_readPredWeightTable(reader, header);
}
