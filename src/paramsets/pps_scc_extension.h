// SPDX-License-Identifier: MIT
// pps_scc_extension( ), H.265 clause 7.3.2.3.3 (fourth edition on).
#ifndef ZQPS_PPS_SCC_EXTENSION_H
#define ZQPS_PPS_SCC_EXTENSION_H

#include <cstdint>

struct HevcBitReader;
struct HevcSps;

// Zero when the PPS carries no SCC extension, as H.265 infers. The palette
// predictor initialisers are read and not kept.
struct HevcPpsSccExtension {
    uint8_t pps_curr_pic_ref_enabled_flag; // the current picture is a reference of its own slices
    uint8_t residual_adaptive_colour_transform_enabled_flag;
    uint8_t pps_slice_act_qp_offsets_present_flag;
    int8_t PpsActQpOffsetY;  // pps_act_y_qp_offset_plus5 - 5, -12 to 12
    int8_t PpsActQpOffsetCb; // pps_act_cb_qp_offset_plus5 - 5, -12 to 12
    int8_t PpsActQpOffsetCr; // pps_act_cr_qp_offset_plus3 - 3, -12 to 12
    uint8_t pps_palette_predictor_initializers_present_flag;
    uint8_t pps_num_palette_predictor_initializers; // at most PaletteMaxPredictorSize
    uint8_t monochrome_palette_flag;
    uint8_t luma_bit_depth_entry_minus8;
    uint8_t chroma_bit_depth_entry_minus8;
};

// 0 or ZQPS_ERR_PPS_VALUE. Reads the palette sizes and bit depths of
// the SPS the PPS refers to.
int32_t ZQPS_parsePpsSccExtension(HevcBitReader *reader, HevcPpsSccExtension *ext,
                                  const HevcSps *sps);

#endif
