// SPDX-License-Identifier: MIT
// pps_range_extension( ), H.265 clause 7.3.2.3.2, with the ranges of clause
// 7.4.3.3.2.
#include "paramsets/pps_range_extension.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/pps.h"
#include "paramsets/sps.h"
#include "paramsets/stored_value.h"

namespace {

// log2_max_transform_skip_block_size_minus2 <= MaxTbLog2SizeY - 2 (H.265 7.4.3.3.2).
constexpr int64_t kLog2TransformSkipSizeOffset = 2;
// cross_component_prediction_enabled_flag is 0 unless ChromaArrayType is 3 (H.265 7.4.3.3.2).
constexpr uint8_t kCrossComponentChromaArrayType = 3;
// cb_qp_offset_list[ i ] and cr_qp_offset_list[ i ] range over -12 to 12 (H.265 7.4.3.3.2).
constexpr int32_t kMaxChromaQpOffsetListEntry = 12;
// log2_sao_offset_scale_luma / _chroma range over 0 to Max( 0, BitDepth - 10 ) (H.265 7.4.3.3.2).
constexpr uint32_t kSaoOffsetScaleBitDepth = 10;

inline uint32_t maxSaoOffsetScale(uint32_t bitDepth) {
    return bitDepth > kSaoOffsetScaleBitDepth ? bitDepth - kSaoOffsetScaleBitDepth : 0u;
}

} // namespace

int32_t ZQPS_parsePpsRangeExtension(HevcBitReader *reader, HevcPpsRangeExtension *ext,
                                    const HevcPps *pps, const HevcSps *sps) {
    if (pps->transform_skip_enabled_flag != 0) {
        // log2_max_transform_skip_block_size_minus2 ue(v)
        const uint32_t skipSizeMinus2 = ZQPS_readUe(reader);
        ext->log2_max_transform_skip_block_size_minus2 = ZQPS_saturateU8(skipSizeMinus2);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "log2_max_transform_skip_block_size_minus2",
                         skipSizeMinus2, 0,
                         static_cast<int64_t>(sps->MaxTbLog2SizeY) - kLog2TransformSkipSizeOffset,
                         "7.4.3.3.2");
    }
    ext->cross_component_prediction_enabled_flag =
        ZQPS_readFlag(reader); // cross_component_prediction_enabled_flag u(1)
    if (ext->cross_component_prediction_enabled_flag != 0 &&
        sps->ChromaArrayType != kCrossComponentChromaArrayType) {
        return ZQPS_fail(
            ZQPS_diagnosticsOf(reader),
            ZQPS_reasonRangeRule(ZQPS_ERR_PPS_VALUE,
                                 ZQPS_element("cross_component_prediction_enabled_flag"),
                                 ext->cross_component_prediction_enabled_flag, 0, 0,
                                 "1 while ChromaArrayType is not 3", "7.4.3.3.2"));
    }
    ext->chroma_qp_offset_list_enabled_flag =
        ZQPS_readFlag(reader); // chroma_qp_offset_list_enabled_flag u(1)
    if (ext->chroma_qp_offset_list_enabled_flag != 0) {
        const uint32_t depth = ZQPS_readUe(reader); // diff_cu_chroma_qp_offset_depth ue(v)
        ext->diff_cu_chroma_qp_offset_depth = ZQPS_saturateU8(depth);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "diff_cu_chroma_qp_offset_depth", depth, 0,
                         sps->log2_diff_max_min_luma_coding_block_size, "7.4.3.3.2");
        const uint32_t lenMinus1 = ZQPS_readUe(reader); // chroma_qp_offset_list_len_minus1 ue(v)
        ext->chroma_qp_offset_list_len = ZQPS_saturateU8(uint64_t{lenMinus1} + 1u);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "chroma_qp_offset_list_len_minus1", lenMinus1,
                         0, ZQPS_MAX_CHROMA_QP_OFFSET_LIST_LEN - 1, "7.4.3.3.2");
        for (uint32_t i = 0; i <= lenMinus1; ++i) {
            const int32_t cb = ZQPS_readSe(reader); // cb_qp_offset_list[ i ] se(v)
            ext->cb_qp_offset_list[i] = ZQPS_saturateS8(cb);
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE,
                             ZQPS_element("cb_qp_offset_list", static_cast<int32_t>(i)), cb,
                             -kMaxChromaQpOffsetListEntry, kMaxChromaQpOffsetListEntry,
                             "7.4.3.3.2");
            const int32_t cr = ZQPS_readSe(reader); // cr_qp_offset_list[ i ] se(v)
            ext->cr_qp_offset_list[i] = ZQPS_saturateS8(cr);
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE,
                             ZQPS_element("cr_qp_offset_list", static_cast<int32_t>(i)), cr,
                             -kMaxChromaQpOffsetListEntry, kMaxChromaQpOffsetListEntry,
                             "7.4.3.3.2");
        }
    }
    const uint32_t scaleLuma = ZQPS_readUe(reader); // log2_sao_offset_scale_luma ue(v)
    ext->log2_sao_offset_scale_luma = ZQPS_saturateU8(scaleLuma);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "log2_sao_offset_scale_luma", scaleLuma, 0,
                     maxSaoOffsetScale(sps->BitDepthY), "7.4.3.3.2");
    const uint32_t scaleChroma = ZQPS_readUe(reader); // log2_sao_offset_scale_chroma ue(v)
    ext->log2_sao_offset_scale_chroma = ZQPS_saturateU8(scaleChroma);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "log2_sao_offset_scale_chroma", scaleChroma, 0,
                     maxSaoOffsetScale(sps->BitDepthC), "7.4.3.3.2");
    return ZQPS_OK;
}
