// SPDX-License-Identifier: MIT
// hevccheck's reading of the parser context's records: the element is C,
// the records are the core's C++ structures.
#include "hevccheck_describe.h"

#include <cstring>

#include "api/context_view.h"

// Fills a plain description of the stream from the SPS that the parser context gives for its
// slice, so that C code need not touch the C++ records. The result is 1 when the description is
// filled and 0 when there is no usable SPS. The description is zeroed first, so a field whose
// source is absent reads as 0 in either case.
extern "C" int hevccheck_describe(const HevcParserContext *context, HevcCheckDescription *d) {
    std::memset(d, 0, sizeof *d);
    const HevcSps *sps = ZQPS_viewSliceSps(context);
    if (sps == nullptr || sps->valid != 1) {
        return 0;
    }
    d->sps_id = sps->sps_seq_parameter_set_id;
    d->vps_id = sps->sps_video_parameter_set_id;
    const HevcProfileTierLevelEntry &g = sps->profile_tier_level.general;
    d->profile_space = g.profile_space;
    d->profile_idc = g.profile_idc;
    if (d->profile_idc == 0) {
        // general_profile_idc 0 names its profile through the compatibility
        // flags (A.3).
        for (int j = 31; j > 0; --j) {
            // The scan runs downwards, so the highest flag set wins: with flags 1 and 2 both set,
            // the result is 2. With none set in 1 to 31, profile_idc stays 0.
            if (g.profile_compatibility_flag[j] != 0) {
                d->profile_idc = j;
                break;
            }
        }
    }
    d->high_tier = g.tier_flag != 0;
    d->level_idc = g.level_idc;
    d->chroma_format_idc = sps->chroma_format_idc;
    d->separate_colour_planes = sps->separate_colour_plane_flag != 0;
    d->bit_depth_luma = sps->BitDepthY;
    d->bit_depth_chroma = sps->BitDepthC;
    d->coded_width = static_cast<int32_t>(sps->pic_width_in_luma_samples);
    d->coded_height = static_cast<int32_t>(sps->pic_height_in_luma_samples);
    // The conformance window counts in chroma samples (7.4.3.2.1).
    const int32_t subWidth = sps->ChromaArrayType == 1 || sps->ChromaArrayType == 2 ? 2 : 1;
    const int32_t subHeight = sps->ChromaArrayType == 1 ? 2 : 1;
    // For 4:2:0, a coded height of 1088 with a bottom offset of 4 gives 1088 - 2 * 4 = 1080.
    d->width = d->coded_width - subWidth * static_cast<int32_t>(sps->conf_win_left_offset +
                                                                sps->conf_win_right_offset);
    d->height = d->coded_height - subHeight * static_cast<int32_t>(sps->conf_win_top_offset +
                                                                   sps->conf_win_bottom_offset);
    const HevcSpsVuiInfo &v = sps->vui;
    if (sps->vui_parameters_present_flag != 0) {
        d->video_signal_type = v.video_signal_type_present_flag != 0;
        // Each level is copied only under its own present flag, so a 0 in the colour codes means
        // something only together with colour_description.
        if (d->video_signal_type != 0) {
            d->video_format = v.video_format;
            d->full_range = v.video_full_range_flag != 0;
            d->colour_description = v.colour_description_present_flag != 0;
            if (d->colour_description != 0) {
                d->colour_primaries = v.colour_primaries;
                d->transfer_characteristics = v.transfer_characteristics;
                d->matrix_coeffs = v.matrix_coeffs;
            }
        }
    }
    // Tick and scale are taken as a pair from one source. A zero in either rejects the VUI pair
    // and falls through to the VPS; if that fails too, both stay 0.
    if (sps->vui_parameters_present_flag != 0 && v.vui_timing_info_present_flag != 0 &&
        v.vui_num_units_in_tick != 0 && v.vui_time_scale != 0) {
        d->time_scale = v.vui_time_scale;
        d->num_units_in_tick = v.vui_num_units_in_tick;
    } else if (const HevcVps *vps = ZQPS_viewVpsOf(sps)) {
        if (vps->vps_timing_info_present_flag != 0 && vps->vps_num_units_in_tick != 0 &&
            vps->vps_time_scale != 0) {
            d->time_scale = vps->vps_time_scale;
            d->num_units_in_tick = vps->vps_num_units_in_tick;
            d->timing_from_vps = 1;
        }
    }
    return 1;
}
