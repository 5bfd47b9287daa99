// SPDX-License-Identifier: MIT
// pps_scc_extension( ), H.265 clause 7.3.2.3.3, with the constraints of
// clause 7.4.3.3.3.
#include "paramsets/pps_scc_extension.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"
#include "paramsets/stored_value.h"

namespace {

// PpsActQpOffsetY = pps_act_y_qp_offset_plus5 - 5, PpsActQpOffsetCb =
// pps_act_cb_qp_offset_plus5 - 5, PpsActQpOffsetCr = pps_act_cr_qp_offset_plus3
// - 3, each in -12 to 12 (H.265 7.4.3.3.3): the coded values range over -7 to
// 17 and -9 to 15.
constexpr int64_t kActQpOffsetYCbBias = 5;
constexpr int64_t kActQpOffsetCrBias = 3;
constexpr int64_t kMaxActQpOffset = 12;

// An entry bit depth of the palette predictor initialisers that is not the
// SPS's own (H.265 7.4.3.3.3): the one value allowed is the SPS's.
ZQPS_COLD int32_t failEntryBitDepth(const HevcBitReader *reader, const char *element,
                                    uint32_t value, uint32_t spsValue, const char *rule) {
    return ZQPS_fail(ZQPS_diagnosticsOf(reader),
                     ZQPS_reasonRangeRule(ZQPS_ERR_PPS_VALUE, ZQPS_element(element), value,
                                          spsValue, spsValue, rule, "7.4.3.3.3"));
}

} // namespace

int32_t ZQPS_parsePpsSccExtension(HevcBitReader *reader, HevcPpsSccExtension *ext,
                                  const HevcSps *sps) {
    ext->pps_curr_pic_ref_enabled_flag =
        ZQPS_readFlag(reader); // pps_curr_pic_ref_enabled_flag u(1)
    ext->residual_adaptive_colour_transform_enabled_flag =
        ZQPS_readFlag(reader); // residual_adaptive_colour_transform_enabled_flag u(1)
    if (ext->residual_adaptive_colour_transform_enabled_flag != 0) {
        ext->pps_slice_act_qp_offsets_present_flag =
            ZQPS_readFlag(reader); // pps_slice_act_qp_offsets_present_flag u(1)
        // pps_act_y_qp_offset_plus5 se(v)
        const int32_t yPlus5 = ZQPS_readSe(reader);
        ext->PpsActQpOffsetY = ZQPS_saturateS8(int64_t{yPlus5} - kActQpOffsetYCbBias);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_act_y_qp_offset_plus5", yPlus5,
                         kActQpOffsetYCbBias - kMaxActQpOffset,
                         kActQpOffsetYCbBias + kMaxActQpOffset, "7.4.3.3.3");
        // pps_act_cb_qp_offset_plus5 se(v)
        const int32_t cbPlus5 = ZQPS_readSe(reader);
        ext->PpsActQpOffsetCb = ZQPS_saturateS8(int64_t{cbPlus5} - kActQpOffsetYCbBias);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_act_cb_qp_offset_plus5", cbPlus5,
                         kActQpOffsetYCbBias - kMaxActQpOffset,
                         kActQpOffsetYCbBias + kMaxActQpOffset, "7.4.3.3.3");
        // pps_act_cr_qp_offset_plus3 se(v)
        const int32_t crPlus3 = ZQPS_readSe(reader);
        ext->PpsActQpOffsetCr = ZQPS_saturateS8(int64_t{crPlus3} - kActQpOffsetCrBias);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_act_cr_qp_offset_plus3", crPlus3,
                         kActQpOffsetCrBias - kMaxActQpOffset, kActQpOffsetCrBias + kMaxActQpOffset,
                         "7.4.3.3.3");
    }
    ext->pps_palette_predictor_initializers_present_flag =
        ZQPS_readFlag(reader); // pps_palette_predictor_initializers_present_flag u(1)
    if (ext->pps_palette_predictor_initializers_present_flag == 0) {
        return ZQPS_OK;
    }
    // pps_num_palette_predictor_initializers ue(v)
    const uint32_t count = ZQPS_readUe(reader);
    ext->pps_num_palette_predictor_initializers = ZQPS_saturateU8(count);
    // At most PaletteMaxPredictorSize of the SPS (H.265 7.4.3.3.3).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_PPS_VALUE, "pps_num_palette_predictor_initializers", count, 0,
                     sps->sccExtension.PaletteMaxPredictorSize, "7.4.3.3.3");
    if (count == 0) {
        return ZQPS_OK;
    }
    ext->monochrome_palette_flag = ZQPS_readFlag(reader); // monochrome_palette_flag u(1)
    const uint32_t lumaMinus8 = ZQPS_readUe(reader);      // luma_bit_depth_entry_minus8 ue(v)
    ext->luma_bit_depth_entry_minus8 = ZQPS_saturateU8(lumaMinus8);
    // The entries have the bit depths of the SPS (H.265 7.4.3.3.3).
    if (lumaMinus8 != sps->bit_depth_luma_minus8) {
        return failEntryBitDepth(reader, "luma_bit_depth_entry_minus8", lumaMinus8,
                                 sps->bit_depth_luma_minus8,
                                 "differs from bit_depth_luma_minus8 of the SPS");
    }
    if (ext->monochrome_palette_flag == 0) {
        const uint32_t chromaMinus8 = ZQPS_readUe(reader); // chroma_bit_depth_entry_minus8 ue(v)
        ext->chroma_bit_depth_entry_minus8 = ZQPS_saturateU8(chromaMinus8);
        if (chromaMinus8 != sps->bit_depth_chroma_minus8) {
            return failEntryBitDepth(reader, "chroma_bit_depth_entry_minus8", chromaMinus8,
                                     sps->bit_depth_chroma_minus8,
                                     "differs from bit_depth_chroma_minus8 of the SPS");
        }
    }
    // BitDepthEntryY and BitDepthEntryC equal BitDepthY and BitDepthC now; those
    // are 0 in an SPS whose bit depths failed, and never above 14.
    const uint32_t numComps = ext->monochrome_palette_flag != 0 ? 1u : 3u;
    for (uint32_t comp = 0; comp < numComps; ++comp) {
        const uint32_t bits = comp == 0 ? sps->BitDepthY : sps->BitDepthC;
        for (uint32_t i = 0; i < count; ++i) {
            // pps_palette_predictor_initializer[ comp ][ i ] u(v), not kept
            ZQPS_readBits(reader, bits);
        }
    }
    return ZQPS_OK;
}
