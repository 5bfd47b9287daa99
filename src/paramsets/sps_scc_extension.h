// SPDX-License-Identifier: MIT
// sps_scc_extension( ), H.265 clause 7.3.2.2.3 (fourth edition on).
#ifndef ZQPS_SPS_SCC_EXTENSION_H
#define ZQPS_SPS_SCC_EXTENSION_H

#include <cstdint>

struct HevcBitReader;
struct HevcSps;

// Screen content coding tools. Zero when the SPS carries no SCC extension.
// The palette predictor initialisers are read and not kept.
struct HevcSpsSccExtension {
    uint8_t sps_curr_pic_ref_enabled_flag;
    uint8_t palette_mode_enabled_flag;
    uint8_t palette_max_size;                 // 0 to 64 (H.265 A.3.7)
    uint8_t delta_palette_max_predictor_size; // with palette_max_size at most 128
    uint8_t PaletteMaxPredictorSize;          // palette_max_size + delta_palette_max_predictor_size
    uint8_t sps_palette_predictor_initializers_present_flag;
    uint8_t
        sps_num_palette_predictor_initializers; // sps_num_palette_predictor_initializers_minus1 + 1
    uint8_t motion_vector_resolution_control_idc; // 0 to 2; 3 is reserved
    uint8_t intra_boundary_filtering_disabled_flag;
};

// 0 or ZQPS_ERR_SPS_VALUE. Reads the bit depths and ChromaArrayType of
// the SPS being parsed, which precede the extension.
int32_t ZQPS_parseSpsSccExtension(HevcBitReader *reader, HevcSpsSccExtension *ext,
                                  const HevcSps *sps);

#endif
