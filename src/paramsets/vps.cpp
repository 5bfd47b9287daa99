// SPDX-License-Identifier: MIT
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
constexpr uint32_t kMaxU32 = 0xFFFFFFFFu;
constexpr uint32_t kMaxTicksPocDiffOneMinus1 = 0x7FFFFFFEu; // 2^31 - 2

int32_t parseSubLayerOrdering(HevcBitReader *reader, HevcVps *vps) {
    return ZQPS_parseSubLayerOrdering(
        reader, vps->vps_max_sub_layers,
        {vps->vps_max_dec_pic_buffering, vps->vps_max_num_reorder_pics,
         vps->vps_max_latency_increase_plus1},
        &vps->vps_sub_layer_ordering_info_present_flag, ZQPS_ERR_VPS_VALUE);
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
// vps_num_layer_sets_minus1). A structure that fails has recorded its
// reason with ZQPS_ERR_HRD_VALUE; the VPS reports it as its own failure.
int32_t parseHrdStructures(HevcBitReader *reader, HevcVps *vps) {
    const auto maxNumSubLayersMinus1 = static_cast<int32_t>(vps->vps_max_sub_layers) - 1;
    if (vps->vps_num_hrd_parameters == 0) {
        return ZQPS_OK;
    }
    vps->hrd_layer_set_idx[0] = ZQPS_readUe(reader); // hrd_layer_set_idx[ 0 ] ue(v)
    vps->cprms_present_flag[0] = 1;                  // inferred for i = 0
    const int64_t maxLayerSetIdx = int64_t{vps->vps_num_layer_sets} - 1;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, ZQPS_element("hrd_layer_set_idx", 0),
                     vps->hrd_layer_set_idx[0], 0, maxLayerSetIdx, "7.4.3.1");
    if (ZQPS_parseHrdParameters(reader, &vps->hrd_parameters[0], 1, maxNumSubLayersMinus1) < 0) {
        return ZQPS_ERR_VPS_VALUE;
    }
    HevcHrdParameters scratch = vps->hrd_parameters[0];
    // Past the end of the RBSP the end test fails whatever follows; stop
    // there rather than read up to 1023 structures of zero bits.
    for (uint32_t i = 1; i < vps->vps_num_hrd_parameters && ZQPS_checkRbspEnd(reader) == ZQPS_OK;
         ++i) {
        const uint32_t layerSet = ZQPS_readUe(reader);   // hrd_layer_set_idx[ i ] ue(v)
        const auto cprmsPresent = ZQPS_readFlag(reader); // cprms_present_flag[ i ] u(1)
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE,
                         ZQPS_element("hrd_layer_set_idx", static_cast<int32_t>(i)), layerSet, 0,
                         maxLayerSetIdx, "7.4.3.1");
        if (ZQPS_parseHrdParameters(reader, &scratch, cprmsPresent, maxNumSubLayersMinus1) < 0) {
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
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_time_scale", vps->vps_time_scale, 1, kMaxU32,
                     "7.4.3.1");
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_num_units_in_tick",
                     vps->vps_num_units_in_tick, 1, kMaxU32, "7.4.3.1");
    if (vps->vps_poc_proportional_to_timing_flag != 0) {
        // vps_num_ticks_poc_diff_one_minus1 ue(v), 0 to 2^32 - 2
        const uint32_t ticksMinus1 = ZQPS_readUe(reader);
        vps->vps_num_ticks_poc_diff_one = static_cast<int32_t>(ticksMinus1 + 1u);
        // The count is kept in an int32_t: refused from 2^31 - 1 on.
        ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_num_ticks_poc_diff_one_minus1",
                         ticksMinus1, 0, kMaxTicksPocDiffOneMinus1, "7.4.3.1");
    }
    vps->vps_num_hrd_parameters = ZQPS_readUe(reader); // vps_num_hrd_parameters ue(v)
    // At most one per layer set (7.4.3.1).
    ZQPS_CHECK_RANGE(
        reader, ZQPS_ERR_VPS_VALUE, "vps_num_hrd_parameters", vps->vps_num_hrd_parameters, 0,
        vps->vps_num_layer_sets < kMaxHrdParameters ? vps->vps_num_layer_sets : kMaxHrdParameters,
        "7.4.3.1");
    return parseHrdStructures(reader, vps);
}

} // namespace

int32_t ZQPS_parseVps(HevcBitReader *reader, HevcVps *vps) {
    vps->vps_video_parameter_set_id =
        static_cast<uint8_t>(ZQPS_readBits(reader, 4)); // vps_video_parameter_set_id u(4)
    ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), vps->vps_video_parameter_set_id);
    vps->vps_reserved_three_2bits =
        static_cast<uint8_t>(ZQPS_readBits(reader, 2)); // vps_reserved_three_2bits u(2)
    // Refused unless 3, though decoders may ignore it.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_reserved_three_2bits",
                     vps->vps_reserved_three_2bits, 3, 3, "7.4.3.1");
    vps->vps_max_layers_minus1 =
        static_cast<uint8_t>(ZQPS_readBits(reader, 6)); // vps_max_layers_minus1 u(6)
    // Above 0 in the VPS of a multi-layer stream (H.265 7.4.3.1 from the
    // second edition on; the first asks decoders to allow other values than
    // 0). The base layer checks the same whatever the count.
    // vps_max_sub_layers_minus1 u(3)
    vps->vps_max_sub_layers = static_cast<uint8_t>(ZQPS_readBits(reader, 3) + 1u);
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_max_sub_layers_minus1",
                     vps->vps_max_sub_layers - 1, 0, kMaxSubLayers - 1, "7.4.3.1");
    vps->vps_temporal_id_nesting_flag = ZQPS_readFlag(reader); // vps_temporal_id_nesting_flag u(1)
    if (vps->vps_max_sub_layers == 1 && vps->vps_temporal_id_nesting_flag == 0) {
        return ZQPS_failRuleValue(ZQPS_diagnosticsOf(reader), ZQPS_ERR_VPS_VALUE,
                                  ZQPS_element("vps_temporal_id_nesting_flag"), 0,
                                  "is 1 when vps_max_sub_layers_minus1 is 0", "7.4.3.1");
    }
    vps->vps_reserved_0xffff_16bits =
        static_cast<uint16_t>(ZQPS_readBits(reader, 16)); // vps_reserved_0xffff_16bits u(16)
    // Refused unless 0xFFFF, though decoders may ignore it.
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_reserved_0xffff_16bits",
                     vps->vps_reserved_0xffff_16bits, 0xFFFF, 0xFFFF, "7.4.3.1");
    ZQPS_parseProfileTierLevel(reader, &vps->profile_tier_level,
                               static_cast<uint8_t>(vps->vps_max_sub_layers - 1));
    const int32_t rc = parseSubLayerOrdering(reader, vps);
    if (rc != ZQPS_OK) {
        return rc;
    }
    vps->vps_max_layer_id = ZQPS_readBits(reader, 6); // vps_max_layer_id u(6)
    // Below 63 (7.4.3.1).
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_max_layer_id", vps->vps_max_layer_id, 0,
                     kMaxLayerId, "7.4.3.1");
    // vps_num_layer_sets_minus1 ue(v); the +1 wraps for an invalid code, and
    // the -1 back.
    vps->vps_num_layer_sets = ZQPS_readUe(reader) + 1u;
    ZQPS_CHECK_RANGE(reader, ZQPS_ERR_VPS_VALUE, "vps_num_layer_sets_minus1",
                     vps->vps_num_layer_sets - 1u, 0, kMaxLayerSets - 1, "7.4.3.1");
    parseLayerSets(reader, vps);
    vps->vps_timing_info_present_flag = ZQPS_readFlag(reader); // vps_timing_info_present_flag u(1)
    if (vps->vps_timing_info_present_flag != 0) {
        const int32_t timingRc = parseTimingInfo(reader, vps);
        if (timingRc != ZQPS_OK) {
            return timingRc;
        }
    }
    const uint8_t extension = ZQPS_readFlag(reader); // vps_extension_flag u(1)
    // The extension data is not read: behind it only an overread can be told.
    return extension != 0 ? ZQPS_checkRbspEnd(reader) : ZQPS_checkRbspTrailingBits(reader);
}

int32_t ZQPS_storeVps(HevcBitReader *reader, HevcParamSetTables tables) {
    // A VPS sent again as it was stored, soundly and without a word: its
    // parse would store the same record and say nothing.
    const int32_t same = ZQPS_findKeptSet(tables.vpsKept, ZQPS_VPS_COUNT, reader);
    if (same >= 0) {
        const HevcVps *slot = &tables.vpsTable[same];
        if (slot->valid == 1 && slot->changeCount == tables.vpsKept[same].changeCount) {
            ZQPS_noteParameterSetId(ZQPS_diagnosticsOf(reader), slot->vps_video_parameter_set_id);
            return ZQPS_OK;
        }
    }
    const HevcParseWatch watch = ZQPS_watchParse(reader);
    HevcVps scratch;
    std::memset(&scratch, 0, sizeof scratch);
    const int32_t rc = ZQPS_parseVps(reader, &scratch);
    // The identifier is the first element read, so it names a slot whatever rc is.
    const uint8_t id = scratch.vps_video_parameter_set_id;
    const HevcVps *slot = ZQPS_storeInSlot(&tables.vpsTable[id], scratch);
    ZQPS_keepSet(tables.vpsKept != nullptr ? &tables.vpsKept[id] : nullptr, watch, reader, rc,
                 slot->changeCount, 0);
    return rc < 0 ? rc : ZQPS_OK;
}
