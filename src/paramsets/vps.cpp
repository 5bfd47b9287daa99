// video_parameter_set_rbsp( ), H.265 clause 7.3.2.1.
#include "paramsets/vps.h"

#include <cstring>

#include "bitstream/bit_reader.h"
#include "common/result.h"
#include "paramsets/sub_layer_ordering.h"

namespace {

constexpr auto kMaxSubLayers = static_cast<uint32_t>(ZQPS_MAX_SUB_LAYERS);
constexpr auto kMaxLayerSets = static_cast<uint32_t>(ZQPS_MAX_LAYER_SETS);
constexpr auto kMaxHrdParameters = static_cast<uint32_t>(ZQPS_MAX_VPS_HRD_PARAMETERS);
constexpr uint32_t kMaxLayerId = 62;

int32_t parseSubLayerOrdering(HevcBitReader *reader, HevcVps *vps) {
    const bool inRange =
        ZQPS_parseSubLayerOrdering(reader, vps->vps_max_sub_layers,
                                   {vps->vps_max_dec_pic_buffering, vps->vps_max_num_reorder_pics,
                                    vps->vps_max_latency_increase_plus1},
                                   &vps->vps_sub_layer_ordering_info_present_flag);
    return inRange ? ZQPS_OK : ZQPS_ERR_VPS_VALUE;
}

// layer_id_included_flag[ i ][ j ]; only the flag of nuh_layer_id 0 is kept.
void parseLayerSets(HevcBitReader *reader, HevcVps *vps) {
    // Past the end of the RBSP every bit reads as 0 and the VPS fails its end
    // test whatever follows, so the loop stops there.
    for (uint32_t i = 1; i < vps->vps_num_layer_sets && ZQPS_checkRbspEnd(reader) == ZQPS_OK; ++i) {
        vps->layer_id_included_flag[i] =
            ZQPS_readFlag(reader); // layer_id_included_flag[ i ][ 0 ] u(1)
        for (uint32_t j = 1; j <= vps->vps_max_layer_id; ++j) {
            ZQPS_readBits(reader, 1); // layer_id_included_flag[ i ][ j ] u(1)
        }
    }
}

// The HRD structures behind vps_num_hrd_parameters. The first is kept; the
// others are read into a scratch record that carries the common information
// from one structure to the next (cprms_present_flag 0, H.265 7.4.3.1). Each
// names a layer set of the VPS (hrd_layer_set_idx, 0 to
// vps_num_layer_sets_minus1).
int32_t parseHrdStructures(HevcBitReader *reader, HevcVps *vps) {
    const auto maxNumSubLayersMinus1 = static_cast<int32_t>(vps->vps_max_sub_layers) - 1;
    if (vps->vps_num_hrd_parameters == 0) {
        return ZQPS_OK;
    }
    vps->hrd_layer_set_idx[0] = ZQPS_readUe(reader); // hrd_layer_set_idx[ 0 ] ue(v)
    vps->cprms_present_flag[0] = 1;                  // inferred for i = 0
    if (vps->hrd_layer_set_idx[0] >= vps->vps_num_layer_sets ||
        ZQPS_parseHrdParameters(reader, &vps->hrd_parameters[0], 1, maxNumSubLayersMinus1) < 0) {
        return ZQPS_ERR_VPS_VALUE;
    }
    HevcHrdParameters scratch = vps->hrd_parameters[0];
    // Past the end of the RBSP the end test fails whatever follows; stop
    // there rather than read up to 1023 structures of zero bits.
    for (uint32_t i = 1; i < vps->vps_num_hrd_parameters && ZQPS_checkRbspEnd(reader) == ZQPS_OK;
         ++i) {
        const uint32_t layerSet = ZQPS_readUe(reader);   // hrd_layer_set_idx[ i ] ue(v)
        const auto cprmsPresent = ZQPS_readFlag(reader); // cprms_present_flag[ i ] u(1)
        if (layerSet >= vps->vps_num_layer_sets ||
            ZQPS_parseHrdParameters(reader, &scratch, cprmsPresent, maxNumSubLayersMinus1) < 0) {
            return ZQPS_ERR_VPS_VALUE;
        }
    }
    return ZQPS_OK;
}

int32_t parseTimingInfo(HevcBitReader *reader, HevcVps *vps) {
    vps->vps_num_units_in_tick = ZQPS_readBits(reader, 32); // vps_num_units_in_tick u(32)
    vps->vps_time_scale = ZQPS_readBits(reader, 32);        // vps_time_scale u(32)
    vps->vps_poc_proportional_to_timing_flag =
        ZQPS_readFlag(reader); // vps_poc_proportional_to_timing_flag u(1)
    if (vps->vps_time_scale == 0 || vps->vps_num_units_in_tick == 0) {
        return ZQPS_ERR_VPS_VALUE;
    }
    if (vps->vps_poc_proportional_to_timing_flag != 0) {
        // vps_num_ticks_poc_diff_one_minus1 ue(v), 0 to 2^32 - 2
        vps->vps_num_ticks_poc_diff_one = static_cast<int32_t>(ZQPS_readUe(reader) + 1u);
        // Negative from 2^31 - 1 on; 0 only for a code of 32 zero bits.
        if (vps->vps_num_ticks_poc_diff_one <= 0) {
            return ZQPS_ERR_VPS_VALUE;
        }
    }
    vps->vps_num_hrd_parameters = ZQPS_readUe(reader); // vps_num_hrd_parameters ue(v)
    // At most one per layer set (7.4.3.1).
    if (vps->vps_num_hrd_parameters > kMaxHrdParameters ||
        vps->vps_num_hrd_parameters > vps->vps_num_layer_sets) {
        return ZQPS_ERR_VPS_VALUE;
    }
    return parseHrdStructures(reader, vps);
}

} // namespace

int32_t ZQPS_parseVps(HevcBitReader *reader, HevcVps *vps) {
    vps->vps_video_parameter_set_id =
        static_cast<uint8_t>(ZQPS_readBits(reader, 4)); // vps_video_parameter_set_id u(4)
    vps->vps_reserved_three_2bits =
        static_cast<uint8_t>(ZQPS_readBits(reader, 2)); // vps_reserved_three_2bits u(2)
    if (vps->vps_reserved_three_2bits != 3) {
        return ZQPS_ERR_VPS_VALUE;
    }
    vps->vps_max_layers_minus1 =
        static_cast<uint8_t>(ZQPS_readBits(reader, 6)); // vps_max_layers_minus1 u(6)
    // Above 0 in the VPS of a multi-layer stream (H.265 7.4.3.1 from the
    // second edition on; the first asks decoders to allow other values than
    // 0). The base layer checks the same whatever the count.
    // vps_max_sub_layers_minus1 u(3)
    vps->vps_max_sub_layers = static_cast<uint8_t>(ZQPS_readBits(reader, 3) + 1u);
    if (vps->vps_max_sub_layers > kMaxSubLayers) {
        return ZQPS_ERR_VPS_VALUE;
    }
    vps->vps_temporal_id_nesting_flag = ZQPS_readFlag(reader); // vps_temporal_id_nesting_flag u(1)
    if (vps->vps_max_sub_layers == 1 && vps->vps_temporal_id_nesting_flag == 0) {
        return ZQPS_ERR_VPS_VALUE; // H.265 7.4.3.1: 1 for a single sub-layer
    }
    vps->vps_reserved_0xffff_16bits =
        static_cast<uint16_t>(ZQPS_readBits(reader, 16)); // vps_reserved_0xffff_16bits u(16)
    if (vps->vps_reserved_0xffff_16bits != 0xFFFF) {
        return ZQPS_ERR_VPS_VALUE;
    }
    ZQPS_parseProfileTierLevel(reader, &vps->profile_tier_level,
                               static_cast<uint8_t>(vps->vps_max_sub_layers - 1));
    if (parseSubLayerOrdering(reader, vps) != ZQPS_OK) {
        return ZQPS_ERR_VPS_VALUE;
    }
    vps->vps_max_layer_id = ZQPS_readBits(reader, 6); // vps_max_layer_id u(6)
    if (vps->vps_max_layer_id > kMaxLayerId) {
        return ZQPS_ERR_VPS_VALUE; // below 63 (7.4.3.1)
    }
    // vps_num_layer_sets_minus1 ue(v); the +1 wraps for an invalid code.
    vps->vps_num_layer_sets = ZQPS_readUe(reader) + 1u;
    if (vps->vps_num_layer_sets < 1 || vps->vps_num_layer_sets > kMaxLayerSets) {
        return ZQPS_ERR_VPS_VALUE;
    }
    parseLayerSets(reader, vps);
    vps->vps_timing_info_present_flag = ZQPS_readFlag(reader); // vps_timing_info_present_flag u(1)
    if (vps->vps_timing_info_present_flag != 0) {
        const int32_t rc = parseTimingInfo(reader, vps);
        if (rc != ZQPS_OK) {
            return rc;
        }
    }
    const uint8_t extension = ZQPS_readFlag(reader); // vps_extension_flag u(1)
    // The extension data is not read: behind it only an overread can be told.
    return extension != 0 ? ZQPS_checkRbspEnd(reader) : ZQPS_checkRbspTrailingBits(reader);
}

int32_t ZQPS_storeVps(HevcBitReader *reader, HevcParamSetTables tables) {
    HevcVps scratch;
    std::memset(&scratch, 0, sizeof scratch);
    const int32_t rc = ZQPS_parseVps(reader, &scratch);
    // The identifier is the first element read, so it names a slot whatever rc is.
    ZQPS_storeInSlot(&tables.vpsTable[scratch.vps_video_parameter_set_id], scratch);
    return rc < 0 ? rc : ZQPS_OK;
}
