// SPDX-License-Identifier: MIT
// hrd_parameters( ), H.265 E.2.2, and sub_layer_hrd_parameters( ), E.2.3.
#include "paramsets/hrd_parameters.h"

#include "bitstream/bit_reader.h"
#include "common/result.h"

namespace {

// Past the end of the RBSP every bit reads as 0 and the parameter set fails
// its end test whatever follows, so the loops stop there instead of spinning
// through up to 7 x 2 x 32 entries of empty codes per structure.
inline bool isPastEnd(HevcBitReader *reader) {
    return ZQPS_checkRbspEnd(reader) != ZQPS_OK;
}

constexpr auto kMaxCpbCount = static_cast<uint32_t>(ZQPS_MAX_CPB_COUNT);
constexpr int32_t kMaxSubLayers = ZQPS_MAX_SUB_LAYERS;

constexpr uint32_t kMaxElementalDurationInTcMinus1 = 2047;
// The CPB values: 0 to 2^32 - 2 (E.3.3); 2^32 - 1 is the code of 32 zero bits.
constexpr uint32_t kMaxValueMinus1 = 0xFFFFFFFEu;

// sub_layer_hrd_parameters( ) into CPB list k (0 NAL, 1 VCL), whose
// cpb_cnt_minus1 is at most 31 here. ZQPS_ERR_HRD_VALUE for a value of
// 2^32 - 1, which no element may have; the entry's elements are all read
// before any is checked.
int32_t parseSubLayerHrd(HevcBitReader *reader, HevcSubLayerHrd *subLayer, uint32_t k,
                         uint8_t subPicParamsPresent) {
    const uint32_t count = subLayer->cpb_cnt_minus1 + 1;
    for (uint32_t j = 0; j < count && !isPastEnd(reader); ++j) {
        subLayer->bit_rate_value_minus1[k][j] = ZQPS_readUe(reader); // bit_rate_value_minus1 ue(v)
        subLayer->cpb_size_value_minus1[k][j] = ZQPS_readUe(reader); // cpb_size_value_minus1 ue(v)
        if (subPicParamsPresent != 0) {
            // cpb_size_du_value_minus1 ue(v), bit_rate_du_value_minus1 ue(v)
            subLayer->cpb_size_du_value_minus1[k][j] = ZQPS_readUe(reader);
            subLayer->bit_rate_du_value_minus1[k][j] = ZQPS_readUe(reader);
        }
        subLayer->cbr_flag[k][j] = static_cast<int32_t>(ZQPS_readBits(reader, 1)); // cbr_flag u(1)
        const auto index = static_cast<int32_t>(j);
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_HRD_VALUE, ZQPS_element("bit_rate_value_minus1", index),
                         subLayer->bit_rate_value_minus1[k][j], 0, kMaxValueMinus1, "E.3.3");
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_HRD_VALUE, ZQPS_element("cpb_size_value_minus1", index),
                         subLayer->cpb_size_value_minus1[k][j], 0, kMaxValueMinus1, "E.3.3");
        if (subPicParamsPresent != 0) {
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_HRD_VALUE,
                             ZQPS_element("cpb_size_du_value_minus1", index),
                             subLayer->cpb_size_du_value_minus1[k][j], 0, kMaxValueMinus1, "E.3.3");
            ZQPS_CHECK_RANGE(reader, ZQPS_ERR_HRD_VALUE,
                             ZQPS_element("bit_rate_du_value_minus1", index),
                             subLayer->bit_rate_du_value_minus1[k][j], 0, kMaxValueMinus1, "E.3.3");
        }
    }
    return ZQPS_OK;
}

// fixed_pic_rate_general_flag to cpb_cnt_minus1 of sub-layer i;
// ZQPS_ERR_HRD_VALUE for a value out of its range.
int32_t parseSubLayerTiming(HevcBitReader *reader, HevcSubLayerHrd *subLayer, int32_t i) {
    subLayer->fixed_pic_rate_general_flag =
        ZQPS_readFlag(reader); // fixed_pic_rate_general_flag u(1)
    if (subLayer->fixed_pic_rate_general_flag == 0) {
        subLayer->fixed_pic_rate_within_cvs_flag =
            ZQPS_readFlag(reader); // fixed_pic_rate_within_cvs_flag u(1)
    } else {
        subLayer->fixed_pic_rate_within_cvs_flag = 1; // inferred (E.3.2)
    }
    subLayer->low_delay_hrd_flag = 0;
    subLayer->cpb_cnt_minus1 = 0;
    if (subLayer->fixed_pic_rate_within_cvs_flag != 0) {
        subLayer->elemental_duration_in_tc_minus1 =
            ZQPS_readUe(reader); // elemental_duration_in_tc_minus1 ue(v)
        ZQPS_CHECK_RANGE(
            reader, ZQPS_ERR_HRD_VALUE, ZQPS_element("elemental_duration_in_tc_minus1", i),
            subLayer->elemental_duration_in_tc_minus1, 0, kMaxElementalDurationInTcMinus1, "E.3.2");
    } else {
        subLayer->low_delay_hrd_flag = ZQPS_readFlag(reader); // low_delay_hrd_flag u(1)
    }
    if (subLayer->low_delay_hrd_flag == 0) {
        subLayer->cpb_cnt_minus1 = ZQPS_readUe(reader); // cpb_cnt_minus1 ue(v)
    }
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_HRD_VALUE, ZQPS_element("cpb_cnt_minus1", i),
                     subLayer->cpb_cnt_minus1, 0, kMaxCpbCount - 1, "E.3.2");
    return ZQPS_OK;
}

void parseCommonInformation(HevcBitReader *reader, HevcHrdParameters *hrd) {
    hrd->nal_hrd_parameters_present_flag =
        ZQPS_readFlag(reader); // nal_hrd_parameters_present_flag u(1)
    hrd->vcl_hrd_parameters_present_flag =
        ZQPS_readFlag(reader); // vcl_hrd_parameters_present_flag u(1)
    if (hrd->nal_hrd_parameters_present_flag == 0 && hrd->vcl_hrd_parameters_present_flag == 0) {
        return;
    }
    hrd->sub_pic_hrd_params_present_flag =
        ZQPS_readFlag(reader); // sub_pic_hrd_params_present_flag u(1)
    if (hrd->sub_pic_hrd_params_present_flag != 0) {
        hrd->tick_divisor_minus2 = ZQPS_readBits(reader, 8); // tick_divisor_minus2 u(8)
        hrd->du_cpb_removal_delay_increment_length_minus1 =
            ZQPS_readBits(reader, 5); // du_cpb_removal_delay_increment_length_minus1 u(5)
        hrd->sub_pic_cpb_params_in_pic_timing_sei_flag =
            ZQPS_readFlag(reader); // sub_pic_cpb_params_in_pic_timing_sei_flag u(1)
        hrd->dpb_output_delay_du_length_minus1 =
            ZQPS_readBits(reader, 5); // dpb_output_delay_du_length_minus1 u(5)
    }
    hrd->bit_rate_scale = ZQPS_readBits(reader, 4); // bit_rate_scale u(4)
    hrd->cpb_size_scale = ZQPS_readBits(reader, 4); // cpb_size_scale u(4)
    if (hrd->sub_pic_hrd_params_present_flag != 0) {
        hrd->cpb_size_du_scale = ZQPS_readBits(reader, 4); // cpb_size_du_scale u(4)
    }
    hrd->initial_cpb_removal_delay_length_minus1 =
        ZQPS_readBits(reader, 5); // initial_cpb_removal_delay_length_minus1 u(5)
    hrd->au_cpb_removal_delay_length_minus1 =
        ZQPS_readBits(reader, 5); // au_cpb_removal_delay_length_minus1 u(5)
    hrd->dpb_output_delay_length_minus1 =
        ZQPS_readBits(reader, 5); // dpb_output_delay_length_minus1 u(5)
}

} // namespace

int32_t ZQPS_parseHrdParameters(HevcBitReader *reader, HevcHrdParameters *hrd,
                                uint8_t commonInfPresentFlag, int32_t maxNumSubLayersMinus1) {
    if (commonInfPresentFlag != 0) {
        parseCommonInformation(reader, hrd);
    }
    // Both callers pass 0 to 6; the clamp keeps the record safe whatever comes.
    const int32_t last =
        maxNumSubLayersMinus1 < kMaxSubLayers ? maxNumSubLayersMinus1 : kMaxSubLayers - 1;
    for (int32_t i = 0; i <= last && !isPastEnd(reader); ++i) {
        HevcSubLayerHrd *subLayer = &hrd->sub_layer[i];
        int32_t rc = parseSubLayerTiming(reader, subLayer, i);
        if (rc != ZQPS_OK) {
            return rc;
        }
        if (hrd->nal_hrd_parameters_present_flag != 0 &&
            (rc = parseSubLayerHrd(reader, subLayer, 0, hrd->sub_pic_hrd_params_present_flag)) !=
                ZQPS_OK) {
            return rc;
        }
        if (hrd->vcl_hrd_parameters_present_flag != 0 &&
            (rc = parseSubLayerHrd(reader, subLayer, 1, hrd->sub_pic_hrd_params_present_flag)) !=
                ZQPS_OK) {
            return rc;
        }
    }
    return ZQPS_OK;
}
