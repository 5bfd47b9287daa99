// SPDX-License-Identifier: MIT
// sps_scc_extension( ), H.265 clause 7.3.2.2.3, with the constraints of
// clause 7.4.3.2.3 and the palette limits of the screen content coding
// profiles (H.265 A.3.7).
#include "paramsets/sps_scc_extension.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sps.h"

namespace {

// palette_max_size <= 64 and PaletteMaxPredictorSize <= 128: the limits of the
// screen content coding profiles, the only ones with palette mode (H.265 A.3.7).
constexpr uint64_t kMaxPaletteMaxSize = 64;
constexpr uint64_t kMaxPaletteMaxPredictorSize = 128;
// motion_vector_resolution_control_idc 3 is reserved (H.265 7.4.3.2.3).
constexpr uint32_t kReservedMvResolutionControlIdc = 3;

// A failing value is kept in its 8-bit field as 255 when it does not fit, so
// that it never reads as one in range.
inline uint8_t saturateU8(uint64_t value) {
    return static_cast<uint8_t>(value > 255u ? 255u : value);
}

} // namespace

int32_t ZQPS_parseSpsSccExtension(HevcBitReader *reader, HevcSpsSccExtension *ext,
                                  const HevcSps *sps) {
    ext->sps_curr_pic_ref_enabled_flag =
        ZQPS_readFlag(reader);                              // sps_curr_pic_ref_enabled_flag u(1)
    ext->palette_mode_enabled_flag = ZQPS_readFlag(reader); // palette_mode_enabled_flag u(1)
    if (ext->palette_mode_enabled_flag != 0) {
        const uint32_t maxSize = ZQPS_readUe(reader); // palette_max_size ue(v)
        ext->palette_max_size = saturateU8(maxSize);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "palette_max_size", maxSize, 0,
                         kMaxPaletteMaxSize, "A.3.7");
        const uint32_t delta = ZQPS_readUe(reader); // delta_palette_max_predictor_size ue(v)
        ext->delta_palette_max_predictor_size = saturateU8(delta);
        // The delta is 0 when palette_max_size is 0 (H.265 7.4.3.2.3).
        const uint64_t predictorSize = uint64_t{maxSize} + delta;
        if (maxSize == 0 && delta != 0) {
            return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SPS_VALUE,
                                      ZQPS_element("delta_palette_max_predictor_size"), delta,
                                      "is 0 when palette_max_size is 0", "7.4.3.2.3");
        }
        // PaletteMaxPredictorSize at most 128.
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "delta_palette_max_predictor_size", delta, 0,
                         kMaxPaletteMaxPredictorSize - maxSize, "A.3.7");
        ext->PaletteMaxPredictorSize = static_cast<uint8_t>(predictorSize);
        ext->sps_palette_predictor_initializers_present_flag =
            ZQPS_readFlag(reader); // sps_palette_predictor_initializers_present_flag u(1)
        // The flag is 0 when palette_max_size is 0 (H.265 7.4.3.2.3).
        if (ext->sps_palette_predictor_initializers_present_flag != 0 && maxSize == 0) {
            return ZQPS_failRuleValue(
                ZQPS_diagnosticsOf(reader), ZQPS_ERR_SPS_VALUE,
                ZQPS_element("sps_palette_predictor_initializers_present_flag"), 1,
                "is 0 when palette_max_size is 0", "7.4.3.2.3");
        }
        if (ext->sps_palette_predictor_initializers_present_flag != 0) {
            // sps_num_palette_predictor_initializers_minus1 ue(v)
            const uint32_t countMinus1 = ZQPS_readUe(reader);
            const uint64_t count = uint64_t{countMinus1} + 1u;
            ext->sps_num_palette_predictor_initializers = saturateU8(count);
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE,
                             "sps_num_palette_predictor_initializers_minus1", countMinus1, 0,
                             predictorSize - 1u, "7.4.3.2.3");
            const uint32_t numComps = sps->ChromaArrayType == 0 ? 1u : 3u;
            for (uint32_t comp = 0; comp < numComps; ++comp) {
                const uint32_t bits = comp == 0 ? sps->BitDepthY : sps->BitDepthC;
                for (uint64_t i = 0; i < count; ++i) {
                    // sps_palette_predictor_initializer[ comp ][ i ] u(v), not kept
                    ZQPS_readBits(reader, bits);
                }
            }
        }
    }
    ext->motion_vector_resolution_control_idc =
        static_cast<uint8_t>(ZQPS_readBits(reader, 2)); // motion_vector_resolution_control_idc u(2)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "motion_vector_resolution_control_idc",
                     ext->motion_vector_resolution_control_idc, 0,
                     kReservedMvResolutionControlIdc - 1u, "7.4.3.2.3");
    ext->intra_boundary_filtering_disabled_flag =
        ZQPS_readFlag(reader); // intra_boundary_filtering_disabled_flag u(1)
    return ZQPS_OK;
}
