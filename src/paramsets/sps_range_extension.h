// SPDX-License-Identifier: MIT
// sps_range_extension( ), H.265 clause 7.3.2.2.2 (second edition on).
#ifndef ZQPS_SPS_RANGE_EXTENSION_H
#define ZQPS_SPS_RANGE_EXTENSION_H

#include <cstdint>

struct HevcBitReader;

// Nine flags of the range extensions (RExt profiles). Zero when the SPS
// carries no range extension, which is what H.265 infers for each of them.
struct HevcSpsRangeExtension {
    uint8_t transform_skip_rotation_enabled_flag;
    uint8_t transform_skip_context_enabled_flag;
    uint8_t implicit_rdpcm_enabled_flag;
    uint8_t explicit_rdpcm_enabled_flag;
    uint8_t extended_precision_processing_flag;
    uint8_t intra_smoothing_disabled_flag;
    uint8_t high_precision_offsets_enabled_flag; // widens the weight table's offsets
    uint8_t persistent_rice_adaptation_enabled_flag;
    uint8_t cabac_bypass_alignment_enabled_flag;
};

// Reads the nine flags; every value is allowed.
void ZQPS_parseSpsRangeExtension(HevcBitReader *reader, HevcSpsRangeExtension *ext);

#endif
