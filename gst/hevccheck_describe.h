// SPDX-License-Identifier: MIT
/*
 * What hevccheck says of a stream: the figures of the sequence parameter set
 * the last picture used, read from the parser context's records (the
 * element links the library's core statically, as hevcparse does).
 */
#ifndef HEVCCHECK_DESCRIBE_H
#define HEVCCHECK_DESCRIBE_H

#include <stdint.h>

#include "ZqHevcParser.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A plain record, compared whole (memcmp) to see a change: every byte is
 * written, padding included. */
typedef struct HevcCheckDescription {
    int32_t sps_id;
    int32_t vps_id;
    int32_t profile_space;
    int32_t profile_idc; /* general_profile_idc, or the highest compatible one for 0 */
    int32_t high_tier;
    int32_t level_idc; /* general_level_idc: 30 x the level */
    int32_t width;     /* cropped by the conformance window */
    int32_t height;
    int32_t coded_width; /* pic_width_in_luma_samples */
    int32_t coded_height;
    int32_t bit_depth_luma;
    int32_t bit_depth_chroma;
    int32_t chroma_format_idc;
    int32_t separate_colour_planes;
    /* pictures per second: time_scale / num_units_in_tick of the VUI, else
     * of the VPS; 0 / 0 when neither has timing */
    uint32_t time_scale;
    uint32_t num_units_in_tick;
    int32_t timing_from_vps;
    int32_t video_signal_type; /* video_signal_type_present_flag */
    int32_t video_format;
    int32_t full_range;
    int32_t colour_description; /* colour_description_present_flag */
    int32_t colour_primaries;
    int32_t transfer_characteristics;
    int32_t matrix_coeffs;
} HevcCheckDescription;

/* Fills *d from the sets of the last call's picture; 0 when that call left
 * none (no slice segment got past its header), 1 otherwise. */
int hevccheck_describe(const HevcParserContext *context, HevcCheckDescription *d);

#ifdef __cplusplus
}
#endif

#endif
