// pred_weight_table( ), H.265 clause 7.3.6.3 (first edition), with the values
// that weighted sample prediction (clause 8.5.3.3.4.3) takes from it.
//
// All arithmetic is 32-bit with wraparound, done in unsigned numbers: the
// weights and offsets come from the stream unchecked.
#include "api/nal_unit_types.h"
#include "api/parser_context.h"

namespace {

constexpr uint8_t kSliceB = ZQPS_SLICE_B;
constexpr uint8_t kSliceP = ZQPS_SLICE_P;

constexpr int kRefIdxCount = 16;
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

// ChromaOffsetLX (7-56) with wpOffsetHalfRangeC 128; the shift is arithmetic.
int32_t chromaOffset(int32_t deltaOffset, int32_t weight, int32_t log2Denom) {
    const int32_t scaled = toSigned(128u * toUnsigned(weight)) >> log2Denom;
    return clip3(-128, 127, toSigned(128u + toUnsigned(deltaOffset) - toUnsigned(scaled)));
}

// One list: all luma flags, all chroma flags, then per reference index the
// luma weight and offset and those of Cb and Cr.
void readList(HevcBitReader *reader, HevcPredWeightEntry (*list)[3], uint32_t count,
              int32_t lumaDenom, int32_t chromaDenom) {
    if (count > kRefIdxCount) {
        count = kRefIdxCount; // the active counts are at most 15
    }
    for (uint32_t i = 0; i < count; ++i) {
        list[i][0].log2WeightDenom = lumaDenom;
        list[i][1].log2WeightDenom = chromaDenom;
        list[i][2].log2WeightDenom = chromaDenom;
        list[i][0].weightFlag = ZQPS_readFlag(reader); // luma_weight_lX_flag u(1)
    }
    for (uint32_t i = 0; i < count; ++i) {
        const auto flag = ZQPS_readFlag(reader); // chroma_weight_lX_flag u(1)
        list[i][1].weightFlag = flag;
        list[i][2].weightFlag = flag;
    }
    const uint32_t lumaUnit = 1u << lumaDenom;
    const uint32_t chromaUnit = 1u << chromaDenom;
    for (uint32_t i = 0; i < count; ++i) {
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
                c.offset = chromaOffset(deltaOffset, c.weight, chromaDenom);
            }
        }
    }
}

// The values used in prediction, for every entry of both lists.
void deriveEntries(HevcPredWeightTable *table, uint32_t bitDepthY, uint32_t bitDepthC) {
    for (auto &list : table->entry) {
        for (auto &refIdx : list) {
            for (int c = 0; c < 3; ++c) {
                HevcPredWeightEntry &e = refIdx[c];
                const auto denom = toUnsigned(e.log2WeightDenom); // 0 to 7
                if (!e.weightFlag) {
                    e.weight = toSigned(1u << denom);
                    e.offset = 0;
                }
                e.predWeight = e.weight;
                const uint32_t bitDepth = c == 0 ? bitDepthY : bitDepthC; // 8 to 14
                e.predOffset = toSigned(toUnsigned(e.offset) * (1u << (bitDepth - 8u)));
                e.predShift = e.log2WeightDenom;
                e.predRound = denom >= 1 ? toSigned(1u << (denom - 1u)) : 0;
            }
        }
    }
}

} // namespace

int32_t ZQPS_readPredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcSps *sps = header->sps;
    if (sps->chroma_format_idc == 0) {
        return HEVCPARSER_ERR_SLICE_VALUE; // no table for monochrome streams
    }
    const uint32_t lumaDenom = ZQPS_readUe(reader); // luma_log2_weight_denom ue(v)
    if (lumaDenom > kMaxLog2WeightDenom) {
        return HEVCPARSER_ERR_SLICE_VALUE;
    }
    const int32_t deltaChroma = ZQPS_readSe(reader); // delta_chroma_log2_weight_denom se(v)
    const int64_t chromaDenom = int64_t{lumaDenom} + deltaChroma;
    if (chromaDenom < 0 || chromaDenom > kMaxLog2WeightDenom) {
        return HEVCPARSER_ERR_SLICE_VALUE;
    }
    HevcPredWeightTable *table = &header->predWeightTable;
    readList(reader, table->entry[0], header->num_ref_idx_l0_active,
             static_cast<int32_t>(lumaDenom), static_cast<int32_t>(chromaDenom));
    if (header->slice_type == kSliceB) {
        readList(reader, table->entry[1], header->num_ref_idx_l1_active,
                 static_cast<int32_t>(lumaDenom), static_cast<int32_t>(chromaDenom));
    }
    return HEVCPARSER_OK;
}

int32_t ZQPS_parsePredWeightTable(HevcBitReader *reader, HevcSliceHeader *header) {
    const HevcPps *pps = header->pps;
    const bool weighted = (pps->weighted_pred_flag && header->slice_type == kSliceP) ||
                          (pps->weighted_bipred_flag && header->slice_type == kSliceB);
    if (!weighted) {
        return HEVCPARSER_OK;
    }
    setDefaults(&header->predWeightTable);
    const int32_t rc = ZQPS_readPredWeightTable(reader, header);
    if (rc < 0) {
        return rc;
    }
    deriveEntries(&header->predWeightTable, header->sps->BitDepthY, header->sps->BitDepthC);
    return HEVCPARSER_OK;
}
