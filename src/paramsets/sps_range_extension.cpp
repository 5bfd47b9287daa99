// SPDX-License-Identifier: MIT
// sps_range_extension( ), H.265 clause 7.3.2.2.2.
#include "paramsets/sps_range_extension.h"

#include "bitstream/bit_reader.h"

void ZQPS_parseSpsRangeExtension(HevcBitReader *reader, HevcSpsRangeExtension *ext) {
    ext->transform_skip_rotation_enabled_flag =
        ZQPS_readFlag(reader); // transform_skip_rotation_enabled_flag u(1)
    ext->transform_skip_context_enabled_flag =
        ZQPS_readFlag(reader); // transform_skip_context_enabled_flag u(1)
    ext->implicit_rdpcm_enabled_flag = ZQPS_readFlag(reader); // implicit_rdpcm_enabled_flag u(1)
    ext->explicit_rdpcm_enabled_flag = ZQPS_readFlag(reader); // explicit_rdpcm_enabled_flag u(1)
    ext->extended_precision_processing_flag =
        ZQPS_readFlag(reader); // extended_precision_processing_flag u(1)
    ext->intra_smoothing_disabled_flag =
        ZQPS_readFlag(reader); // intra_smoothing_disabled_flag u(1)
    ext->high_precision_offsets_enabled_flag =
        ZQPS_readFlag(reader); // high_precision_offsets_enabled_flag u(1)
    ext->persistent_rice_adaptation_enabled_flag =
        ZQPS_readFlag(reader); // persistent_rice_adaptation_enabled_flag u(1)
    ext->cabac_bypass_alignment_enabled_flag =
        ZQPS_readFlag(reader); // cabac_bypass_alignment_enabled_flag u(1)
}
