// SPDX-License-Identifier: MIT
// seq_parameter_set_rbsp( ), H.265 clause 7.3.2.2, with the range and screen
// content coding extensions.
#include "paramsets/sps.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/level_limits.h"
#include "paramsets/stored_value.h"
#include "paramsets/sub_layer_ordering.h"
#include "paramsets/vps.h"
#include "paramsets/vui.h"

namespace {

constexpr auto kMaxSubLayers = static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS);
constexpr auto kMaxSpsId = static_cast<uint32_t>(ZQPS_SPS_COUNT - 1);
constexpr uint32_t kMaxChromaFormatIdc = 3;
constexpr uint32_t kMaxPictureDimension = 65535; // the 16-bit fields
// Up to 16-bit samples (H.265 7.4.3.2.1 from the second edition on; the
// first edition stopped at 14).
constexpr uint32_t kMaxBitDepthMinus8 = 8;
constexpr uint32_t kMaxLog2MaxPocLsbMinus4 = 12;
constexpr uint64_t kMinCtbLog2SizeY = 4; // 16x16 to 64x64 CTBs (H.265 A.3)
constexpr uint64_t kMaxCtbLog2SizeY = 6;
constexpr uint64_t kMaxTbLog2Limit = 5;  // 32x32 transforms at most
constexpr uint64_t kMaxPcmLog2Limit = 5; // 32x32 PCM blocks at most
constexpr auto kMaxShortTermRefPicSets = static_cast<uint32_t>(ZQPS_MAX_ST_REF_PIC_SETS);
constexpr auto kMaxLongTermRefPicsSps = static_cast<uint32_t>(ZQPS_MAX_LT_REF_PICS_SPS);

// The descriptive part of a parsed VUI into the SPS. Each element fits its
// field: u(8) and u(16) elements, and video_format u(3).
void keepVuiInfo(const HevcVui &vui, HevcSpsVuiInfo *info) {
    info->aspect_ratio_info_present_flag = vui.aspect_ratio_info_present_flag;
    info->aspect_ratio_idc = static_cast<uint8_t>(vui.aspect_ratio_idc);
    info->sar_width = static_cast<uint16_t>(vui.sar_width);
    info->sar_height = static_cast<uint16_t>(vui.sar_height);
    info->video_signal_type_present_flag = vui.video_signal_type_present_flag;
    info->video_format = static_cast<uint8_t>(vui.video_format);
    info->video_full_range_flag = vui.video_full_range_flag;
    info->colour_description_present_flag = vui.colour_description_present_flag;
    info->colour_primaries = static_cast<uint8_t>(vui.colour_primaries);
    info->transfer_characteristics = static_cast<uint8_t>(vui.transfer_characteristics);
    info->matrix_coeffs = static_cast<uint8_t>(vui.matrix_coeffs);
    info->chroma_loc_info_present_flag = vui.chroma_loc_info_present_flag;
    info->chroma_sample_loc_type_top_field =
        static_cast<uint8_t>(vui.chroma_sample_loc_type_top_field);
    info->chroma_sample_loc_type_bottom_field =
        static_cast<uint8_t>(vui.chroma_sample_loc_type_bottom_field);
    info->field_seq_flag = vui.field_seq_flag;
    info->vui_timing_info_present_flag = vui.vui_timing_info_present_flag;
    info->vui_num_units_in_tick = vui.vui_num_units_in_tick;
    info->vui_time_scale = vui.vui_time_scale;
}

int32_t parseSubLayerOrdering(HevcBitReader *reader, HevcSps *sps) {
    uint8_t present = 0;
    return ZQPS_parseSubLayerOrdering(reader, sps->sps_max_sub_layers,
                                      {sps->sps_max_dec_pic_buffering,
                                       sps->sps_max_num_reorder_pics,
                                       sps->sps_max_latency_increase_plus1},
                                      &present, ZQPS_ERR_SPS_VALUE);
}

// A conformance window offset as read (the field holds the ue(v) code).
inline uint64_t offsetOf(int32_t field) {
    return static_cast<uint32_t>(field);
}

// The conformance window that leaves no sample of one dimension: the
// failure names the second offset of the pair, with the range that the
// first one leaves it.
ZQPS_COLD int32_t failConformanceWindow(HevcBitReader *reader, const char *element, int32_t first,
                                        int32_t second, uint32_t sub, uint32_t size,
                                        const char *rule) {
    const int64_t highest =
        static_cast<int64_t>((uint64_t{size} - 1u) / sub) - static_cast<int64_t>(offsetOf(first));
    return ZQPS_fail(ZQPS_diagnosticsOf(reader),
                     ZQPS_reasonRangeRule(ZQPS_ERR_SPS_VALUE, ZQPS_element(element),
                                          static_cast<int64_t>(offsetOf(second)), 0, highest, rule,
                                          "7.4.3.2.1"));
}

// The conformance window leaves at least one sample of each dimension
// (7.4.3.2.1): SubWidthC * (left + right) below the width, SubHeightC *
// (top + bottom) below the height.
int32_t checkConformanceWindow(HevcBitReader *reader, const HevcSps *sps) {
    const uint32_t format = sps->chroma_format_idc; // 0 to 3 here
    const uint32_t subWidth = ZQPS_SUB_WIDTH_C[format];
    const uint32_t subHeight = ZQPS_SUB_HEIGHT_C[format];
    if (subWidth * (offsetOf(sps->conf_win_left_offset) + offsetOf(sps->conf_win_right_offset)) >=
        sps->pic_width_in_luma_samples) {
        return failConformanceWindow(
            reader, "conf_win_right_offset", sps->conf_win_left_offset, sps->conf_win_right_offset,
            subWidth, sps->pic_width_in_luma_samples,
            "SubWidthC * ( conf_win_left_offset + conf_win_right_offset ) below "
            "pic_width_in_luma_samples");
    }
    if (subHeight * (offsetOf(sps->conf_win_top_offset) + offsetOf(sps->conf_win_bottom_offset)) >=
        sps->pic_height_in_luma_samples) {
        return failConformanceWindow(
            reader, "conf_win_bottom_offset", sps->conf_win_top_offset, sps->conf_win_bottom_offset,
            subHeight, sps->pic_height_in_luma_samples,
            "SubHeightC * ( conf_win_top_offset + conf_win_bottom_offset ) below "
            "pic_height_in_luma_samples");
    }
    return ZQPS_OK;
}

// Steps up to sps_seq_parameter_set_id: VPS, sub-layers, profile.
int32_t parseHead(HevcBitReader *reader, HevcSps *sps, HevcParamSetTables tables) {
    sps->sps_video_parameter_set_id =
        static_cast<uint8_t>(ZQPS_readBits(reader, 4)); // sps_video_parameter_set_id u(4)
    const HevcVps *vps = &tables.vpsTable[sps->sps_video_parameter_set_id];
    if (vps->valid != 1) {
        return ZQPS_setMissing(ZQPS_diagnosticsOf(reader), "vps", "sps_video_parameter_set_id",
                               sps->sps_video_parameter_set_id);
    }
    // sps_max_sub_layers_minus1 u(3)
    sps->sps_max_sub_layers = static_cast<uint8_t>(ZQPS_readBits(reader, 3) + 1u);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "sps_max_sub_layers_minus1",
                     sps->sps_max_sub_layers - 1, 0, kMaxSubLayers - 1, "7.4.3.2.1");
    sps->vps = vps;
    sps->sps_temporal_id_nesting_flag = ZQPS_readFlag(reader); // sps_temporal_id_nesting_flag u(1)
    // H.265 7.4.3.2: 1 for a single sub-layer, and 1 when the VPS says 1.
    if (sps->sps_temporal_id_nesting_flag == 0 &&
        (sps->sps_max_sub_layers == 1 || vps->vps_temporal_id_nesting_flag == 1)) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SPS_VALUE,
                                  ZQPS_element("sps_temporal_id_nesting_flag"), 0,
                                  sps->sps_max_sub_layers == 1
                                      ? "is 1 when sps_max_sub_layers_minus1 is 0"
                                      : "is 1 when vps_temporal_id_nesting_flag is 1",
                                  "7.4.3.2.1");
    }
    ZQPS_parseProfileTierLevel(reader, &sps->profile_tier_level,
                               static_cast<uint8_t>(sps->sps_max_sub_layers - 1));
    return ZQPS_OK;
}

// chroma_format_idc to conformance_window( ).
int32_t parseFormat(HevcBitReader *reader, HevcSps *sps) {
    const uint32_t chromaFormatIdc = ZQPS_readUe(reader); // chroma_format_idc ue(v)
    // A failing value is kept saturated, so that it never reads as a valid one.
    sps->chroma_format_idc = static_cast<uint8_t>(chromaFormatIdc < 0xFF ? chromaFormatIdc : 0xFF);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "chroma_format_idc", chromaFormatIdc, 0,
                     kMaxChromaFormatIdc, "7.4.3.2.1");
    if (chromaFormatIdc == 3) {
        sps->separate_colour_plane_flag = ZQPS_readFlag(reader); // separate_colour_plane_flag u(1)
    }
    // Colour planes coded apart are each a monochrome picture (H.265 7.4.3.2.1).
    sps->ChromaArrayType =
        static_cast<uint8_t>(sps->separate_colour_plane_flag != 0 ? 0 : chromaFormatIdc);
    const uint32_t width = ZQPS_readUe(reader);  // pic_width_in_luma_samples ue(v)
    const uint32_t height = ZQPS_readUe(reader); // pic_height_in_luma_samples ue(v)
    sps->pic_width_in_luma_samples = static_cast<uint16_t>(width);
    sps->pic_height_in_luma_samples = static_cast<uint16_t>(height);
    // Neither may be 0 (7.4.3.2.1); both must fit the 16-bit fields.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "pic_width_in_luma_samples", width, 1,
                     kMaxPictureDimension, "7.4.3.2.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "pic_height_in_luma_samples", height, 1,
                     kMaxPictureDimension, "7.4.3.2.1");
    sps->conformance_window_flag = ZQPS_readFlag(reader); // conformance_window_flag u(1)
    if (sps->conformance_window_flag != 0) {
        sps->conf_win_left_offset =
            static_cast<int32_t>(ZQPS_readUe(reader)); // conf_win_left_offset ue(v)
        sps->conf_win_right_offset =
            static_cast<int32_t>(ZQPS_readUe(reader)); // conf_win_right_offset ue(v)
        sps->conf_win_top_offset =
            static_cast<int32_t>(ZQPS_readUe(reader)); // conf_win_top_offset ue(v)
        sps->conf_win_bottom_offset =
            static_cast<int32_t>(ZQPS_readUe(reader)); // conf_win_bottom_offset ue(v)
        return checkConformanceWindow(reader, sps);
    }
    return ZQPS_OK;
}

// Bit depths and log2_max_pic_order_cnt_lsb_minus4.
int32_t parseDepths(HevcBitReader *reader, HevcSps *sps) {
    const uint32_t lumaMinus8 = ZQPS_readUe(reader);   // bit_depth_luma_minus8 ue(v)
    const uint32_t chromaMinus8 = ZQPS_readUe(reader); // bit_depth_chroma_minus8 ue(v)
    sps->bit_depth_luma_minus8 = static_cast<uint8_t>(lumaMinus8);
    sps->bit_depth_chroma_minus8 = static_cast<uint8_t>(chromaMinus8);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "bit_depth_luma_minus8", lumaMinus8, 0,
                     kMaxBitDepthMinus8, "7.4.3.2.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "bit_depth_chroma_minus8", chromaMinus8, 0,
                     kMaxBitDepthMinus8, "7.4.3.2.1");
    sps->BitDepthY = static_cast<uint8_t>(8 + lumaMinus8);
    sps->BitDepthC = static_cast<uint8_t>(8 + chromaMinus8);
    sps->QpBdOffsetY = static_cast<uint8_t>(6 * lumaMinus8);
    sps->QpBdOffsetC = static_cast<uint8_t>(6 * chromaMinus8);

    const uint32_t pocLsbMinus4 = ZQPS_readUe(reader); // log2_max_pic_order_cnt_lsb_minus4 ue(v)
    sps->log2_max_pic_order_cnt_lsb = static_cast<uint8_t>(pocLsbMinus4 + 4u);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_max_pic_order_cnt_lsb_minus4", pocLsbMinus4,
                     0, kMaxLog2MaxPocLsbMinus4, "7.4.3.2.1");
    sps->MaxPicOrderCntLsb = 1 << sps->log2_max_pic_order_cnt_lsb;
    return ZQPS_OK;
}

// Whether size is a multiple of 1 << log2; log2 may be any decoded value.
bool isMultipleOfPowerOfTwo(uint32_t size, uint64_t log2) {
    const uint32_t mask = log2 < 32 ? (1u << log2) - 1u : 0xFFFFFFFFu;
    return (size & mask) == 0;
}

// Coding block and transform block sizes (H.265 7.4.3.2). The four sizes are
// read before the picture size is judged against them, and the two depths
// before the transform relations are.
int32_t parseBlockSizes(HevcBitReader *reader, HevcSps *sps) {
    const uint32_t minCbMinus3 =
        ZQPS_readUe(reader);                     // log2_min_luma_coding_block_size_minus3 ue(v)
    const uint32_t diffCb = ZQPS_readUe(reader); // log2_diff_max_min_luma_coding_block_size ue(v)
    const uint32_t minTbMinus2 =
        ZQPS_readUe(reader); // log2_min_luma_transform_block_size_minus2 ue(v)
    const uint32_t diffTb =
        ZQPS_readUe(reader); // log2_diff_max_min_luma_transform_block_size ue(v)
    sps->MinCbLog2SizeY = static_cast<uint8_t>(minCbMinus3 + 3u);
    sps->log2_diff_max_min_luma_coding_block_size = static_cast<uint8_t>(diffCb);
    sps->MinTbLog2SizeY = static_cast<uint8_t>(minTbMinus2 + 2u);
    sps->log2_diff_max_min_luma_transform_block_size = static_cast<uint8_t>(diffTb);
    const uint64_t minCbLog2 = uint64_t{minCbMinus3} + 3u;
    const uint64_t minTbLog2 = uint64_t{minTbMinus2} + 2u;

    // Whole coding blocks (H.265 7.4.3.2).
    if (!isMultipleOfPowerOfTwo(sps->pic_width_in_luma_samples, minCbLog2)) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SPS_VALUE,
                                  ZQPS_element("pic_width_in_luma_samples"),
                                  sps->pic_width_in_luma_samples, "a multiple of MinCbSizeY",
                                  "7.4.3.2.1");
    }
    if (!isMultipleOfPowerOfTwo(sps->pic_height_in_luma_samples, minCbLog2)) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_SPS_VALUE,
                                  ZQPS_element("pic_height_in_luma_samples"),
                                  sps->pic_height_in_luma_samples, "a multiple of MinCbSizeY",
                                  "7.4.3.2.1");
    }
    // Only 16x16 to 64x64 CTBs are kept (H.265 A.3); this also keeps every
    // later shift by CtbLog2SizeY in range and CtbSizeY above 0.
    const uint64_t ctbLog2 = minCbLog2 + diffCb;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "CtbLog2SizeY", ctbLog2, kMinCtbLog2SizeY,
                     kMaxCtbLog2SizeY, "A.3");
    sps->CtbLog2SizeY = static_cast<uint8_t>(ctbLog2);
    sps->CtbSizeY = static_cast<uint8_t>(1u << ctbLog2);
    const uint64_t maxTbLog2 = minTbLog2 + diffTb;
    sps->MaxTbLog2SizeY = static_cast<uint8_t>(maxTbLog2);
    const uint32_t depthInter = ZQPS_readUe(reader); // max_transform_hierarchy_depth_inter ue(v)
    const uint32_t depthIntra = ZQPS_readUe(reader); // max_transform_hierarchy_depth_intra ue(v)
    sps->max_transform_hierarchy_depth_inter = ZQPS_saturateU8(depthInter);
    sps->max_transform_hierarchy_depth_intra = ZQPS_saturateU8(depthIntra);

    // MinTbLog2SizeY below MinCbLog2SizeY (7.4.3.2.1).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_min_luma_transform_block_size_minus2",
                     minTbMinus2, 0, minCbLog2 - 3u, "7.4.3.2.1");
    // MaxTbLog2SizeY at most Min( CtbLog2SizeY, 5 ), which is not below
    // MinTbLog2SizeY here.
    const uint64_t maxTbLimit = ctbLog2 < kMaxTbLog2Limit ? ctbLog2 : kMaxTbLog2Limit;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_diff_max_min_luma_transform_block_size",
                     diffTb, 0, maxTbLimit - minTbLog2, "7.4.3.2.1");
    // Both depths range over 0 to CtbLog2SizeY - MinTbLog2SizeY, which is
    // positive here: CtbLog2SizeY >= MinCbLog2SizeY > MinTbLog2SizeY.
    const uint64_t maxDepth = ctbLog2 - minTbLog2;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "max_transform_hierarchy_depth_inter", depthInter,
                     0, maxDepth, "7.4.3.2.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "max_transform_hierarchy_depth_intra", depthIntra,
                     0, maxDepth, "7.4.3.2.1");
    return ZQPS_OK;
}

int32_t parsePcm(HevcBitReader *reader, HevcSps *sps) {
    // pcm_sample_bit_depth_luma_minus1 u(4)
    sps->PcmBitDepthY = static_cast<uint8_t>(ZQPS_readBits(reader, 4) + 1u);
    // pcm_sample_bit_depth_chroma_minus1 u(4)
    sps->PcmBitDepthC = static_cast<uint8_t>(ZQPS_readBits(reader, 4) + 1u);
    // log2_min_pcm_luma_coding_block_size_minus3 ue(v)
    const uint32_t minPcmMinus3 = ZQPS_readUe(reader);
    const uint64_t minPcmLog2 = uint64_t{minPcmMinus3} + 3u;
    // log2_diff_max_min_pcm_luma_coding_block_size ue(v)
    const uint32_t diffPcm = ZQPS_readUe(reader);
    const uint64_t maxPcmLog2 = minPcmLog2 + diffPcm;
    sps->Log2MinIpcmCbSizeY = ZQPS_saturateU8(minPcmLog2);
    sps->log2_diff_max_min_pcm_luma_coding_block_size = ZQPS_saturateU8(diffPcm);
    sps->Log2MaxIpcmCbSizeY = ZQPS_saturateU8(maxPcmLog2);
    sps->pcm_loop_filter_disabled_flag =
        ZQPS_readFlag(reader); // pcm_loop_filter_disabled_flag u(1)
    // PCM samples are no deeper than the coded ones (H.265 7.4.3.2.1).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "pcm_sample_bit_depth_luma_minus1",
                     sps->PcmBitDepthY - 1, 0, sps->BitDepthY - 1, "7.4.3.2.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "pcm_sample_bit_depth_chroma_minus1",
                     sps->PcmBitDepthC - 1, 0, sps->BitDepthC - 1, "7.4.3.2.1");
    // PCM blocks from Min(MinCbLog2SizeY, 5) up to Min(CtbLog2SizeY, 5): the
    // smallest within both ends, the largest up to the upper one.
    const uint64_t lowest = std::min<uint64_t>(sps->MinCbLog2SizeY, kMaxPcmLog2Limit);
    const uint64_t highest = std::min<uint64_t>(sps->CtbLog2SizeY, kMaxPcmLog2Limit);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_min_pcm_luma_coding_block_size_minus3",
                     minPcmMinus3, lowest - 3u, highest - 3u, "7.4.3.2.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "log2_diff_max_min_pcm_luma_coding_block_size",
                     diffPcm, 0, highest - minPcmLog2, "7.4.3.2.1");
    return ZQPS_OK;
}

// Scaling lists, AMP, SAO and PCM.
int32_t parseCodingTools(HevcBitReader *reader, HevcSps *sps) {
    sps->scaling_list_enabled_flag = ZQPS_readFlag(reader); // scaling_list_enabled_flag u(1)
    if (sps->scaling_list_enabled_flag != 0) {
        sps->sps_scaling_list_data_present_flag =
            ZQPS_readFlag(reader); // sps_scaling_list_data_present_flag u(1)
        if (sps->sps_scaling_list_data_present_flag != 0) {
            const int32_t rc = ZQPS_parseScalingList(reader, &sps->scaling_list);
            if (rc != ZQPS_OK) {
                return rc;
            }
        }
    }
    sps->amp_enabled_flag = ZQPS_readFlag(reader); // amp_enabled_flag u(1)
    sps->sample_adaptive_offset_enabled_flag =
        ZQPS_readFlag(reader);                     // sample_adaptive_offset_enabled_flag u(1)
    sps->pcm_enabled_flag = ZQPS_readFlag(reader); // pcm_enabled_flag u(1)
    if (sps->pcm_enabled_flag != 0) {
        return parsePcm(reader, sps);
    }
    return ZQPS_OK;
}

// Short-term sets and the long-term candidates.
int32_t parseReferencePictureSets(HevcBitReader *reader, HevcSps *sps) {
    sps->num_short_term_ref_pic_sets = ZQPS_readUe(reader); // num_short_term_ref_pic_sets ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "num_short_term_ref_pic_sets",
                     sps->num_short_term_ref_pic_sets, 0, kMaxShortTermRefPicSets, "7.4.3.2.1");
    for (uint32_t i = 0; i < sps->num_short_term_ref_pic_sets; ++i) {
        const int32_t rc =
            ZQPS_parseStRefPicSet(reader, sps, &sps->st_ref_pic_set[i], static_cast<int32_t>(i));
        if (rc != ZQPS_OK) {
            return rc;
        }
    }
    sps->long_term_ref_pics_present_flag =
        ZQPS_readFlag(reader); // long_term_ref_pics_present_flag u(1)
    if (sps->long_term_ref_pics_present_flag == 0) {
        return ZQPS_OK;
    }
    sps->num_long_term_ref_pics_sps = ZQPS_readUe(reader); // num_long_term_ref_pics_sps ue(v)
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "num_long_term_ref_pics_sps",
                     sps->num_long_term_ref_pics_sps, 0, kMaxLongTermRefPicsSps, "7.4.3.2.1");
    for (uint32_t i = 0; i < sps->num_long_term_ref_pics_sps; ++i) {
        // lt_ref_pic_poc_lsb_sps[ i ] u(v), log2_max_pic_order_cnt_lsb bits
        sps->lt_ref_pic_poc_lsb_sps[i] =
            static_cast<int32_t>(ZQPS_readBits(reader, sps->log2_max_pic_order_cnt_lsb));
        sps->used_by_curr_pic_lt_sps_flag[i] =
            ZQPS_readFlag(reader); // used_by_curr_pic_lt_sps_flag[ i ] u(1)
    }
    return ZQPS_OK;
}

// sps_extension_present_flag, the extension flags and the extensions this
// library reads (H.265 7.3.2.2.1, second edition on).
int32_t parseExtensions(HevcBitReader *reader, HevcSps *sps) {
    sps->sps_extension_present_flag = ZQPS_readFlag(reader); // sps_extension_present_flag u(1)
    if (sps->sps_extension_present_flag == 0) {
        return ZQPS_OK;
    }
    sps->sps_range_extension_flag = ZQPS_readFlag(reader); // sps_range_extension_flag u(1)
    sps->sps_multilayer_extension_flag =
        ZQPS_readFlag(reader);                           // sps_multilayer_extension_flag u(1)
    sps->sps_3d_extension_flag = ZQPS_readFlag(reader);  // sps_3d_extension_flag u(1)
    sps->sps_scc_extension_flag = ZQPS_readFlag(reader); // sps_scc_extension_flag u(1)
    sps->sps_extension_4bits =
        static_cast<uint8_t>(ZQPS_readBits(reader, 4)); // sps_extension_4bits u(4)
    if (sps->sps_range_extension_flag != 0) {
        ZQPS_parseSpsRangeExtension(reader, &sps->rangeExtension);
    }
    // sps_multilayer_extension( ) and sps_3d_extension( ) are not parsed: from
    // the first of them on, everything counts as extension data, not read.
    if (sps->sps_multilayer_extension_flag != 0 || sps->sps_3d_extension_flag != 0) {
        return ZQPS_OK;
    }
    if (sps->sps_scc_extension_flag != 0) {
        return ZQPS_parseSpsSccExtension(reader, &sps->sccExtension, sps);
    }
    return ZQPS_OK; // sps_extension_data_flag, if any, is not read
}

// The whole SPS. *idInRange tells whether sps_seq_parameter_set_id was read
// and names a table slot.
int32_t parseSps(HevcBitReader *reader, HevcSps *sps, HevcParamSetTables tables, bool *idInRange) {
    *idInRange = false;
    int32_t rc = parseHead(reader, sps, tables);
    if (rc != ZQPS_OK) {
        return rc;
    }
    const uint32_t spsId = ZQPS_readUe(reader); // sps_seq_parameter_set_id ue(v)
    sps->sps_seq_parameter_set_id = static_cast<uint8_t>(spsId);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_SPS_VALUE, "sps_seq_parameter_set_id", spsId, 0, kMaxSpsId,
                     "7.4.3.2.1");
    ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), spsId);
    *idInRange = true;
    if ((rc = parseFormat(reader, sps)) != ZQPS_OK || (rc = parseDepths(reader, sps)) != ZQPS_OK) {
        return rc;
    }
    if ((rc = parseSubLayerOrdering(reader, sps)) != ZQPS_OK ||
        (rc = parseBlockSizes(reader, sps)) != ZQPS_OK ||
        (rc = parseCodingTools(reader, sps)) != ZQPS_OK ||
        (rc = parseReferencePictureSets(reader, sps)) != ZQPS_OK) {
        return rc;
    }
    sps->sps_temporal_mvp_enabled_flag =
        ZQPS_readFlag(reader); // sps_temporal_mvp_enabled_flag u(1)
    sps->strong_intra_smoothing_enabled_flag =
        ZQPS_readFlag(reader); // strong_intra_smoothing_enabled_flag u(1)
    sps->vui_parameters_present_flag = ZQPS_readFlag(reader); // vui_parameters_present_flag u(1)
    if (sps->vui_parameters_present_flag != 0) {
        HevcVui vui{}; // read to its last bit; the description and the HRD's part kept
        rc = ZQPS_parseVui(reader, &vui, sps);
        keepVuiInfo(vui, &sps->vui);
        if (rc != ZQPS_OK) {
            return rc;
        }
        ZQPS_deriveSpsLevelBounds(sps, &vui);
        ZQPS_keepSpsHrd(sps, &vui, &sps->vui.hrd);
    }
    // The CPB of a NAL or VCL HRD with the VUI's clock is modelled at the end
    // of every access unit; without, only a length above the size bound
    // needs a look there.
    const HevcSpsHrd &hrd = sps->vui.hrd;
    const bool modelled =
        hrd.vui_timing_info_present_flag != 0 && hrd.vui_num_units_in_tick != 0 &&
        (hrd.nal_hrd_parameters_present_flag != 0 || hrd.vcl_hrd_parameters_present_flag != 0);
    sps->vui.auEndNot = modelled ? ~0u : sps->vui.levelBounds.auBytesNot;
    if ((rc = parseExtensions(reader, sps)) != ZQPS_OK) {
        return rc;
    }
    // Behind extension data that is not read only an overread can be told.
    const bool unread = sps->sps_extension_4bits != 0 || sps->sps_multilayer_extension_flag != 0 ||
                        sps->sps_3d_extension_flag != 0;
    return unread ? ZQPS_checkRbspEnd(reader) : ZQPS_checkRbspTrailingBits(reader);
}

} // namespace

int32_t ZQPS_parseSps(HevcBitReader *reader, HevcSps *sps, HevcParamSetTables tables) {
    bool idInRange = false;
    return parseSps(reader, sps, tables, &idInRange);
}

int32_t ZQPS_storeSps(HevcBitReader *reader, HevcParamSetTables tables, HevcSps **stored) {
    // An SPS sent again as it was stored, soundly and without a word, while
    // its VPS stayed the same: its parse would store the same record and say
    // nothing.
    const int32_t same = ZQPS_findKeptSet(tables.spsKept, ZQPS_SPS_COUNT, reader);
    if (same >= 0) {
        HevcSps *slot = &tables.spsTable[same];
        const HevcKeptSet &kept = tables.spsKept[same];
        if (slot->valid == 1 && slot->changeCount == kept.changeCount && slot->vps != nullptr &&
            slot->vps->changeCount == kept.usedCount) {
            ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), slot->sps_seq_parameter_set_id);
            *stored = slot;
            return ZQPS_OK;
        }
    }
    const HevcParseWatch watch = ZQPS_watchParse(reader);
    HevcSps scratch;
    std::memset(&scratch, 0, sizeof scratch);
    bool idInRange = false;
    const int32_t rc = parseSps(reader, &scratch, tables, &idInRange);
    // A record that names no slot leaves the table alone.
    *stored = nullptr;
    if (idInRange) {
        const uint8_t id = scratch.sps_seq_parameter_set_id;
        scratch.usable = ZQPS_isSpsUsable(&scratch) ? 1 : 0;
        HevcSps *slot = ZQPS_storeInSlot(&tables.spsTable[id], scratch);
        *stored = slot;
        ZQPS_keepSet(tables.spsKept != nullptr ? &tables.spsKept[id] : nullptr, watch, reader, rc,
                     slot->changeCount, slot->vps != nullptr ? slot->vps->changeCount : 0u);
    }
    return rc < 0 ? rc : ZQPS_OK;
}

bool ZQPS_isSpsUsable(const HevcSps *sps) {
    const auto inRange = [](uint32_t value, uint64_t low, uint64_t high) {
        return value >= low && value <= high;
    };
    return inRange(sps->CtbLog2SizeY, kMinCtbLog2SizeY, kMaxCtbLog2SizeY) &&
           inRange(sps->log2_max_pic_order_cnt_lsb, 4, 4 + kMaxLog2MaxPocLsbMinus4) &&
           inRange(sps->BitDepthY, 8, 8 + kMaxBitDepthMinus8) &&
           inRange(sps->BitDepthC, 8, 8 + kMaxBitDepthMinus8);
}
