#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Values one past the ranges H.265 gives, written into real streams: each
case of BOUNDS copies a stream of tests/data, sets one syntax element of one
VPS, SPS, PPS or slice segment header one past its range, and cuts the copy
behind the access unit that holds it. hevcparse must pass every access unit
before that one and fail that one with the code of the unit's kind (VPS -1,
SPS -2, PPS -3, slice segment -4), naming that NAL unit; FFmpeg's
trace_headers must refuse the same unit with the message the case gives.

The element is found by its name and position in trace_headers' reading of
the clean stream (header_trace.py, which first checks that every traced
element's bits stand at its position in the RBSP). Its bits are replaced by
the code of the new value (same width for u(n), a new Exp-Golomb code for
ue(v)/se(v)), the bits behind it up to the end of the header syntax are
copied, rbsp_trailing_bits( ) or byte_alignment( ) is written again, a
slice segment's data follow unchanged, and emulation prevention is added back.
The same rewrite with the element's own value must give back the unit's
bytes, and the CONTROLS (values inside the range, with codes of another
length, and the inserted syntax below with values inside its range) must be
read by trace_headers exactly as the clean stream but for the new values,
and pass hevcparse.

A few elements are absent from every stream of the corpus because x265 never
writes the syntax around them (bitstream_restriction( ), VPS timing and HRD,
long-term reference pictures in the SPS). Their cases set the flag in front
of that syntax to 1 and write the syntax behind it (Syntax below). A count
past its bound comes with as many entries as it counts where that is short
(Then below), so that the unit still reads to its end and only the count is
wrong. The controls show that the same syntax with values inside the range
is read by both. NOT_PLACED lists what no stream has and is not written
here.

Usage: check_bounds.py --tool HEVCPARSE --corpus tests/data [--keep DIR]
Exit status: 0 pass, 1 failure, 77 no ffmpeg on PATH (CTest skip).
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checks import check, verdict  # noqa: E402
import header_trace as ht  # noqa: E402

CODE = {"VPS": -1, "SPS": -2, "PPS": -3, "slice": -4}

# Descriptors of the elements the cases write that are not ue(v) (the width
# of u(n) comes from the trace; flags are u(1)). A wrong entry is caught: the
# traced bits must decode to the traced value.
CODING = {
    "vps_max_sub_layers_minus1": "u", "vps_max_layer_id": "u", "sps_max_sub_layers_minus1": "u",
    "vui_num_units_in_tick": "u", "vui_time_scale": "u",
    "init_qp_minus26": "se", "pps_cb_qp_offset": "se", "pps_cr_qp_offset": "se",
    "pps_beta_offset_div2": "se", "pps_tc_offset_div2": "se", "slice_qp_delta": "se",
    "delta_chroma_log2_weight_denom": "se", "delta_luma_weight_l0": "se",
    "delta_luma_weight_l1": "se", "luma_offset_l0": "se", "delta_chroma_weight_l0": "se",
    "chroma_offset_l0": "se",
}


def coding_of(name):
    base = name.split("[")[0]
    if base.endswith("_flag"):
        return "u"
    return CODING.get(base, "ue")


class Syntax:
    """Syntax that x265 never writes, put where its flag stands at 0: the
    flag `at` becomes 1 and the fields behind it follow, each (name, coding,
    width, value)."""

    def __init__(self, at, fields, **values):
        unknown = set(values) - {f[0] for f in fields}
        if unknown:
            raise ValueError(f"no field {unknown} behind {at}")
        self.at = at
        self.fields = [("flag", "u", 1, 1)] + [(n, c, w, values.get(n, v))
                                             for n, c, w, v in fields]

    def bits(self):
        return "".join(ht.encode(c, v, w) for _, c, w, v in self.fields)

    def value_of(self, name):
        return next(v for n, _, _, v in self.fields if n == name)


def restriction(**values):
    """bitstream_restriction( ) of the VUI (H.265 E.2.1); the fields a case
    does not set hold values inside their ranges."""
    return Syntax("bitstream_restriction_flag", [
        ("tiles_fixed_structure_flag", "u", 1, 0),
        ("motion_vectors_over_pic_boundaries_flag", "u", 1, 1),
        ("restricted_ref_pic_lists_flag", "u", 1, 1),
        ("min_spatial_segmentation_idc", "ue", None, 0),
        ("max_bytes_per_pic_denom", "ue", None, 2),
        ("max_bits_per_min_cu_denom", "ue", None, 1),
        ("log2_max_mv_length_horizontal", "ue", None, 15),
        ("log2_max_mv_length_vertical", "ue", None, 15)], **values)


def vps_timing(**values):
    """VPS timing information without HRD parameters (H.265 7.3.2.1)."""
    return Syntax("vps_timing_info_present_flag", [
        ("vps_num_units_in_tick", "u", 32, 1000),
        ("vps_time_scale", "u", 32, 25000),
        ("vps_poc_proportional_to_timing_flag", "u", 1, 0),
        ("vps_num_hrd_parameters", "ue", None, 0)], **values)


def long_term(**values):
    """long_term_ref_pics_present_flag 1 with no candidate pictures in the
    SPS. Slice segments of non-IRAP pictures would then carry
    num_long_term_pics, so such a case ends at the first access unit (IDR)."""
    return Syntax("long_term_ref_pics_present_flag", [
        ("num_long_term_ref_pics_sps", "ue", None, 0)], **values)


class Then:
    """A count one past its bound with the syntax it counts written behind
    it, so that nothing but the count is wrong: extra(context) gives the bits
    that go right behind the element, or behind the last element whose name
    starts with `after`."""

    def __init__(self, value, extra, after=None):
        self.value = value
        self.extra = extra
        self.after = after


def st_ref_pic_sets(count):
    """count st_ref_pic_set( )s with no pictures (H.265 7.3.7): num_negative_pics
    and num_positive_pics 0, inter_ref_pic_set_prediction_flag 0 from the
    second on."""
    return "11" + "011" * (count - 1)


# What a case's value is derived from: the traced values of the unit and of
# the parameter sets active for it.
class Context:
    def __init__(self, chain):
        self.chain = chain  # value dicts: the unit first, then PPS, SPS, VPS

    def __call__(self, name):
        for values in self.chain:
            if name in values:
                return values[name]
        raise KeyError(name)

    def get(self, name, default=None):
        try:
            return self(name)
        except KeyError:
            return default


def min_cb_log2(c):
    return c("log2_min_luma_coding_block_size_minus3") + 3


def ctb_log2(c):
    return min_cb_log2(c) + c("log2_diff_max_min_luma_coding_block_size")


def min_tb_log2(c):
    return c("log2_min_luma_transform_block_size_minus2") + 2


def qp_bd(c):
    return 6 * c("bit_depth_luma_minus8")


def sub_width_height(c):
    """SubWidthC, SubHeightC (H.265 Table 6-1)."""
    if c.get("separate_colour_plane_flag", 0):
        return 1, 1
    return {0: (1, 1), 1: (2, 2), 2: (2, 1), 3: (1, 1)}[c("chroma_format_idc")]


def active_refs(c, lx):
    """num_ref_idx_lX_active_minus1 + 1 of the slice segment."""
    own = c.get(f"num_ref_idx_l{lx}_active_minus1")
    if own is None or not c.get("num_ref_idx_active_override_flag", 0):
        own = c(f"num_ref_idx_l{lx}_default_active_minus1")
    return own + 1


def collocated_list_refs(c):
    """Entries of the list that collocated_ref_idx indexes (H.265 7.4.7.1:
    collocated_from_l0_flag is inferred 1 when absent)."""
    return active_refs(c, 0 if c.get("collocated_from_l0_flag", 1) else 1)


def one_more_entry_point(c):
    """entry_point_offset_minus1 0 (a substream of one byte)."""
    return "0" * (c("offset_len_minus1") + 1)


def pic_height_in_ctbs(c):
    ctb = 1 << ctb_log2(c)
    return (c("pic_height_in_luma_samples") + ctb - 1) // ctb


# The cases: (kind, element as trace_headers names it, stream, occurrence,
# new value, FFmpeg).
#   occurrence: the n-th unit of that kind (from 0) whose trace has the
#     element (for a slice segment, the first of its picture), or a test of
#     the context: the first such unit where it holds.
#   new value: a number, a function of the context, or Syntax.
#   FFmpeg: "[lo,hi]": trace_headers says "ELEMENT out of range: VALUE, but
#     must be in [lo,hi]."; another text: that message of trace_headers;
#     None: trace_headers reads the value without complaint (the library must
#     still refuse it).
def whole_window(axis):
    """The far offset that makes the conformance window cover the whole
    width (axis 0) or height (axis 1) with the near offset as it stands."""
    size, near = (("pic_width_in_luma_samples", "conf_win_left_offset") if axis == 0 else
                  ("pic_height_in_luma_samples", "conf_win_top_offset"))
    return lambda c: c(size) // sub_width_height(c)[axis] - c(near)


BOUNDS = [
    # VPS (H.265 7.4.3.1)
    ("VPS", "vps_max_sub_layers_minus1", "main-bpyramid-ref4", 0, 7, "[0,6]"),
    ("VPS", "vps_max_dec_pic_buffering_minus1[0]", "main-bpyramid-ref4", 0, 16, "[0,15]"),
    ("VPS", "vps_max_num_reorder_pics[0]", "main-bpyramid-ref4", 0,
     lambda c: c("vps_max_dec_pic_buffering_minus1[0]") + 1, "[0,4]"),
    ("VPS", "vps_max_num_reorder_pics[1]", "temporal-layers", 0,
     lambda c: c("vps_max_dec_pic_buffering_minus1[1]") + 1, "[0,4]"),
    ("VPS", "vps_max_layer_id", "main-bpyramid-ref4", 0, 63, "[0,62]"),
    ("VPS", "vps_num_layer_sets_minus1", "main-bpyramid-ref4", 0,
     Then(1024, lambda c: "0" * 1024 * (c("vps_max_layer_id") + 1)), "[0,1023]"),
    ("VPS", "vps_num_hrd_parameters", "main-bpyramid-ref4", 0,
     vps_timing(vps_num_hrd_parameters=2), "[0,1]"),
    # SPS (H.265 7.4.3.2)
    ("SPS", "sps_max_sub_layers_minus1", "main-bpyramid-ref4", 0, 7, "[0,6]"),
    ("SPS", "sps_seq_parameter_set_id", "main-bpyramid-ref4", 0, 16, "[0,15]"),
    ("SPS", "chroma_format_idc", "main-bpyramid-ref4", 0, 4, "[0,3]"),
    ("SPS", "pic_height_in_luma_samples", "main-bpyramid-ref4", 0, 0, "[1,16888]"),
    # The window must leave a picture: SubHeightC * (top + bottom) < height.
    ("SPS", "conf_win_bottom_offset", "main10-confwin-hdr", 0, whole_window(1), None),
    ("SPS", "conf_win_bottom_offset", "main422-12-oddheight", 0, whole_window(1), None),
    ("SPS", "conf_win_right_offset", "main10-confwin-hdr", 0, whole_window(0), None),
    ("SPS", "conf_win_right_offset", "main444-8-oddsize", 0, whole_window(0), None),
    ("SPS", "bit_depth_luma_minus8", "main-bpyramid-ref4", 0, 9, "[0,8]"),
    ("SPS", "bit_depth_chroma_minus8", "main-bpyramid-ref4", 0, 9, "[0,8]"),
    ("SPS", "log2_max_pic_order_cnt_lsb_minus4", "main-bpyramid-ref4", 0, 13, "[0,12]"),
    ("SPS", "sps_max_dec_pic_buffering_minus1[0]", "main-bpyramid-ref4", 0, 16, "[0,15]"),
    ("SPS", "sps_max_num_reorder_pics[0]", "main-bpyramid-ref4", 0,
     lambda c: c("sps_max_dec_pic_buffering_minus1[0]") + 1, "[0,4]"),
    # MinTbLog2SizeY < MinCbLog2SizeY (minimum CB 16x16 here).
    ("SPS", "log2_min_luma_transform_block_size_minus2", "ctu32-mincu16-confwin", 0,
     lambda c: min_cb_log2(c) - 2, "[0,1]"),
    # MaxTbLog2SizeY <= Min(CtbLog2SizeY, 5): 16x16 CTBs, then 64x64.
    ("SPS", "log2_diff_max_min_luma_transform_block_size", "ctu16-p-slices3", 0,
     lambda c: min(ctb_log2(c), 5) + 1 - min_tb_log2(c), "[0,2]"),
    ("SPS", "log2_diff_max_min_luma_transform_block_size", "main-bpyramid-ref4", 0,
     lambda c: min(ctb_log2(c), 5) + 1 - min_tb_log2(c), "[0,3]"),
    ("SPS", "max_transform_hierarchy_depth_inter", "main-bpyramid-ref4", 0,
     lambda c: ctb_log2(c) - min_tb_log2(c) + 1, "[0,4]"),
    ("SPS", "max_transform_hierarchy_depth_intra", "pps-tools", 0,
     lambda c: ctb_log2(c) - min_tb_log2(c) + 1, "[0,4]"),
    # Slice segments of non-IDR pictures would refer to the sets: the first
    # access unit only (an IDR).
    ("SPS", "num_short_term_ref_pic_sets", "main-bpyramid-ref4", 0,
     Then(65, lambda c: st_ref_pic_sets(65)), "[0,64]"),
    ("SPS", "num_long_term_ref_pics_sps", "main-bpyramid-ref4", 0,
     long_term(num_long_term_ref_pics_sps=33), "[0,32]"),
    # VUI (H.265 E.3.1)
    ("SPS", "chroma_sample_loc_type_top_field", "hrd-vbv-vui", 0, 6, "[0,5]"),
    ("SPS", "chroma_sample_loc_type_bottom_field", "hrd-vbv-vui", 0, 6, "[0,5]"),
    ("SPS", "vui_num_units_in_tick", "main-bpyramid-ref4", 0, 0, "[1,4294967295]"),
    ("SPS", "vui_time_scale", "main-bpyramid-ref4", 0, 0, "[1,4294967295]"),
    ("SPS", "min_spatial_segmentation_idc", "main-bpyramid-ref4", 0,
     restriction(min_spatial_segmentation_idc=4096), "[0,4095]"),
    ("SPS", "max_bytes_per_pic_denom", "main-bpyramid-ref4", 0,
     restriction(max_bytes_per_pic_denom=17), "[0,16]"),
    ("SPS", "max_bits_per_min_cu_denom", "main-bpyramid-ref4", 0,
     restriction(max_bits_per_min_cu_denom=17), "[0,16]"),
    ("SPS", "log2_max_mv_length_horizontal", "main-bpyramid-ref4", 0,
     restriction(log2_max_mv_length_horizontal=17), "[0,16]"),
    ("SPS", "log2_max_mv_length_vertical", "main-bpyramid-ref4", 0,
     restriction(log2_max_mv_length_vertical=17), "[0,16]"),
    # HRD (H.265 E.3.2)
    ("SPS", "cpb_cnt_minus1[0]", "hrd-vbv-vui", 0, 32, "[0,31]"),
    ("SPS", "elemental_duration_in_tc_minus1[0]", "hrd-vbv-vui", 0, 2048, "[0,2047]"),
    # PPS (H.265 7.4.3.3)
    ("PPS", "pps_pic_parameter_set_id", "main-bpyramid-ref4", 0, 64, "[0,63]"),
    ("PPS", "pps_seq_parameter_set_id", "main-bpyramid-ref4", 0, 16, "[0,15]"),
    ("PPS", "num_ref_idx_l0_default_active_minus1", "main-bpyramid-ref4", 0, 15, "[0,14]"),
    ("PPS", "num_ref_idx_l1_default_active_minus1", "main-bpyramid-ref4", 0, 15, "[0,14]"),
    # -(26 + QpBdOffsetY) .. 25, 8-bit and 10-bit.
    ("PPS", "init_qp_minus26", "main-bpyramid-ref4", 0, 26, "[-26,25]"),
    ("PPS", "init_qp_minus26", "main-bpyramid-ref4", 0, lambda c: -(26 + qp_bd(c)) - 1,
     "[-26,25]"),
    ("PPS", "init_qp_minus26", "main10-confwin-hdr", 0, 26, "[-38,25]"),
    ("PPS", "init_qp_minus26", "main10-confwin-hdr", 0, lambda c: -(26 + qp_bd(c)) - 1,
     "[-38,25]"),
    ("PPS", "diff_cu_qp_delta_depth", "main-bpyramid-ref4", 0,
     lambda c: c("log2_diff_max_min_luma_coding_block_size") + 1, "[0,3]"),
    ("PPS", "diff_cu_qp_delta_depth", "ctu32-mincu16-confwin", 0,
     lambda c: c("log2_diff_max_min_luma_coding_block_size") + 1, "[0,1]"),
    ("PPS", "pps_cb_qp_offset", "main-bpyramid-ref4", 0, 13, "[-12,12]"),
    ("PPS", "pps_cb_qp_offset", "main-bpyramid-ref4", 0, -13, "[-12,12]"),
    ("PPS", "pps_cr_qp_offset", "pps-tools", 0, 13, "[-12,12]"),
    ("PPS", "pps_cr_qp_offset", "pps-tools", 0, -13, "[-12,12]"),
    ("PPS", "pps_beta_offset_div2", "deblock-offsets", 0, 7, "[-6,6]"),
    ("PPS", "pps_beta_offset_div2", "deblock-offsets", 0, -7, "[-6,6]"),
    ("PPS", "pps_tc_offset_div2", "deblock-offsets", 0, 7, "[-6,6]"),
    ("PPS", "pps_tc_offset_div2", "deblock-offsets", 0, -7, "[-6,6]"),
    ("PPS", "log2_parallel_merge_level_minus2", "main-bpyramid-ref4", 0,
     lambda c: ctb_log2(c) - 2 + 1, "[0,4]"),
    ("PPS", "log2_parallel_merge_level_minus2", "ctu16-p-slices3", 0,
     lambda c: ctb_log2(c) - 2 + 1, "[0,2]"),
    # Slice segment header (H.265 7.4.7.1)
    # Not in the first picture: without a picture that FFmpeg's probe can
    # decode it never reaches trace_headers ("dimensions not set").
    ("slice", "slice_pic_parameter_set_id", "main-bpyramid-ref4",
     lambda c: c("slice_type") == 1, 64, "[0,63]"),
    ("slice", "slice_type", "main-bpyramid-ref4", lambda c: c("slice_type") == 1, 3, "[0,2]"),
    ("slice", "num_ref_idx_l0_active_minus1", "ref6-bframes7-pyramid", 0, 15, "[0,14]"),
    ("slice", "num_ref_idx_l1_active_minus1", "ref6-bframes7-pyramid", 0, 15, "[0,14]"),
    # collocated_ref_idx indexes list 1 in this B slice, list 0 in the P one.
    ("slice", "collocated_ref_idx", "ref6-bframes7-pyramid", 0, collocated_list_refs, "[0,1]"),
    ("slice", "collocated_ref_idx", "opt-pps-repeat-headers", lambda c: c("slice_type") == 1,
     collocated_list_refs, "[0,2]"),
    ("slice", "five_minus_max_num_merge_cand", "main-bpyramid-ref4", 0, 5, "[0,4]"),
    # SliceQpY = 26 + init_qp_minus26 + slice_qp_delta in -QpBdOffsetY .. 51.
    ("slice", "slice_qp_delta", "main-bpyramid-ref4", 0,
     lambda c: 52 - 26 - c("init_qp_minus26"), "[-26,25]"),
    ("slice", "slice_qp_delta", "main-bpyramid-ref4", 0,
     lambda c: -qp_bd(c) - 1 - 26 - c("init_qp_minus26"), "[-26,25]"),
    ("slice", "slice_qp_delta", "opt-pps-repeat-headers", lambda c: c("init_qp_minus26") == 14,
     lambda c: 52 - 26 - c("init_qp_minus26"), "[-40,11]"),
    ("slice", "slice_qp_delta", "main10-confwin-hdr", 0,
     lambda c: -qp_bd(c) - 1 - 26 - c("init_qp_minus26"), "[-38,25]"),
    # pred_weight_table( ) (H.265 7.4.7.3)
    ("slice", "luma_log2_weight_denom", "weightp-weightb-fade", 0, 8, "[0,7]"),
    # ChromaLog2WeightDenom = luma_log2_weight_denom + delta in 0..7; FFmpeg
    # takes any delta in [-7,7].
    ("slice", "delta_chroma_log2_weight_denom", "weightp-weightb-fade-main422-10",
     lambda c: c("luma_log2_weight_denom") == 0, lambda c: 8 - c("luma_log2_weight_denom"),
     "[-7,7]"),
    ("slice", "delta_chroma_log2_weight_denom", "weightp-weightb-fade",
     lambda c: c("luma_log2_weight_denom") == 7, lambda c: 8 - c("luma_log2_weight_denom"),
     None),
    ("slice", "delta_chroma_log2_weight_denom", "weightp-weightb-fade",
     lambda c: c("luma_log2_weight_denom") == 4, lambda c: -1 - c("luma_log2_weight_denom"),
     None),
    ("slice", "delta_luma_weight_l0[0]", "weightp-weightb-fade", 0, 128, "[-128,127]"),
    ("slice", "delta_luma_weight_l1[0]", "weightp-weightb-fade", 0, 128, "[-128,127]"),
    ("slice", "luma_offset_l0[0]", "weightp-weightb-fade", 0, 128, "[-128,127]"),
    # Without high_precision_offsets_enabled_flag the offsets keep their 8-bit
    # range at any bit depth (WpOffsetHalfRangeY 128, WpOffsetHalfRangeC 128);
    # FFmpeg scales them with the bit depth ([-512,511], [-2048,2047] at 10 bits).
    ("slice", "luma_offset_l0[0]", "weightp-weightb-fade-main422-10", 0, 128, None),
    ("slice", "delta_chroma_weight_l0[0][0]", "weightp-weightb-fade", 0, 128, "[-128,127]"),
    ("slice", "chroma_offset_l0[0][0]", "weightp-weightb-fade", 0, 512, "[-512,511]"),
    ("slice", "chroma_offset_l0[0][1]", "weightp-weightb-fade-main422-10", 0, 512, None),
    # Entry points (H.265 7.4.7.1): WPP without tiles, PicHeightInCtbsY - 1 at most.
    ("slice", "offset_len_minus1", "main-bpyramid-ref4", 0, 32, "[0,31]"),
    ("slice", "num_entry_point_offsets", "main-bpyramid-ref4", 0,
     Then(pic_height_in_ctbs, one_more_entry_point, "entry_point_offset_minus1"), "[0,3]"),
    ("slice", "num_entry_point_offsets", "wpp-2160p-ultrafast", 0,
     Then(pic_height_in_ctbs, one_more_entry_point, "entry_point_offset_minus1"), "[0,67]"),
]

# Values inside the range, with codes of another length than the stream's,
# and the inserted syntax with values inside its range: trace_headers must
# read them and nothing else changed, and hevcparse must pass.
CONTROLS = [
    ("SPS", "sps_max_dec_pic_buffering_minus1[0]", "main-bpyramid-ref4", 0, 8),
    # The largest windows that leave one row or column, in 4:2:2, 4:2:0, 4:4:4.
    ("SPS", "conf_win_bottom_offset", "main422-12-oddheight", 0,
     lambda c: c("pic_height_in_luma_samples") // sub_width_height(c)[1] - 1),
    ("SPS", "conf_win_bottom_offset", "main10-confwin-hdr", 0,
     lambda c: c("pic_height_in_luma_samples") // sub_width_height(c)[1] - 1),
    ("SPS", "conf_win_right_offset", "main444-8-oddsize", 0,
     lambda c: c("pic_width_in_luma_samples") // sub_width_height(c)[0] - 1),
    ("PPS", "init_qp_minus26", "main10-confwin-hdr", 0, lambda c: -(26 + qp_bd(c))),
    ("PPS", "pps_cb_qp_offset", "main-bpyramid-ref4", 0, -12),
    ("slice", "slice_qp_delta", "main-bpyramid-ref4", 2, -5),
    ("slice", "five_minus_max_num_merge_cand", "main-bpyramid-ref4", 0, 0),
    ("slice", "delta_luma_weight_l0[0]", "weightp-weightb-fade", 0, -128),
    ("VPS", "vps_num_hrd_parameters", "main-bpyramid-ref4", 0, vps_timing()),
    ("SPS", "log2_max_mv_length_horizontal", "main-bpyramid-ref4", 0,
     restriction(min_spatial_segmentation_idc=4095, max_bytes_per_pic_denom=16,
                 max_bits_per_min_cu_denom=16, log2_max_mv_length_horizontal=16,
                 log2_max_mv_length_vertical=16)),
    ("SPS", "num_long_term_ref_pics_sps", "main-bpyramid-ref4", 0, long_term()),
    ("VPS", "vps_num_layer_sets_minus1", "main-bpyramid-ref4", 0,
     Then(1023, lambda c: "0" * 1023 * (c("vps_max_layer_id") + 1))),
    ("SPS", "num_short_term_ref_pic_sets", "main-bpyramid-ref4", 0,
     Then(64, lambda c: st_ref_pic_sets(64))),
]

# Bounds that no stream of the corpus lets a case reach, and why.
NOT_PLACED = [
    ("slice_cb_qp_offset", "pps_slice_chroma_qp_offsets_present_flag is 0 in every stream"),
    ("slice_beta_offset_div2", "no stream has deblocking_filter_override_enabled_flag 1"),
    ("slice_tc_offset_div2", "no stream has deblocking_filter_override_enabled_flag 1"),
    ("short_term_ref_pic_set_idx", "num_short_term_ref_pic_sets is 0 in every stream"),
]


class Fixture:
    """One case made concrete: which unit, which value, the edited stream."""

    def __init__(self, row, streams, control=False):
        self.kind, self.element, self.stream_name, self.occurrence, self.value = row[:5]
        self.ffmpeg = None if control else row[5]
        self.control = control
        self.error = None
        self.stream = streams.get(self.stream_name)
        if self.stream is None:
            self.error = f"x265-{self.stream_name}.hevc is missing or its trace failed"
            return
        self.syntax = self.value if isinstance(self.value, Syntax) else None
        self.then = self.value if isinstance(self.value, Then) else None
        at = self.syntax.at if self.syntax else self.element
        located = self.locate(at)
        if located is None:
            self.error = f"no {self.kind} unit with {at} at occurrence {self.occurrence}"
            return
        self.unit, context = located
        traced = self.unit[4]
        self.index = traced.find(at)
        _, _, old_bits, old_value = traced.elements[self.index]
        # The inserted syntax goes behind element self.behind.
        self.behind = self.index
        if self.syntax:
            if old_value != 0:
                self.error = f"{at} is {old_value}, not 0"
                return
            self.new_value = self.syntax.value_of(self.element)
            edits = {self.index: self.syntax.bits()}
        else:
            coding = coding_of(self.element)
            if ht.decode(coding, old_bits) != old_value:
                self.error = f"{self.element} is not {coding} in the trace ({old_bits})"
                return
            value = self.then.value if self.then else self.value
            self.new_value = value(context) if callable(value) else value
            edits = {self.index: ht.encode(coding, self.new_value,
                                           len(old_bits) if coding == "u" else None)}
            if self.then:
                if self.then.after:
                    self.behind = max(i for i, e in enumerate(traced.elements)
                                      if e[1].startswith(self.then.after))
                extra = self.then.extra(context)
                edits[self.behind] = edits.get(self.behind,
                                               traced.elements[self.behind][2]) + extra
        # The same rewrite with the old bits gives the unit back.
        start, end = self.unit[1], self.unit[2]
        same = ht.rewrite_unit(self.stream.data, start, end, traced, [(self.index, old_bits)])
        self.noop_same = same == self.stream.data[start:end]
        # The edited stream, cut behind the unit's access unit.
        nal = ht.rewrite_unit(self.stream.data, start, end, traced, list(edits.items()))
        pos, size = self.stream.aus[self.unit[0]]
        self.data = self.stream.data[:start] + nal + self.stream.data[end:pos + size]

    def locate(self, name):
        units = self.stream.units
        seen = 0
        for k, unit in enumerate(units):
            traced = unit[4]
            if ht.kind_of(unit[3]) != self.kind or traced.find(name) is None:
                continue
            values = dict(traced.values())
            if self.kind == "slice" and not values.get("first_slice_segment_in_pic_flag"):
                continue
            context = Context([values] + active_sets(units, k, self.kind, values))
            if callable(self.occurrence):
                try:
                    if not self.occurrence(context):
                        continue
                except KeyError:
                    continue
            elif seen != self.occurrence:
                seen += 1
                continue
            return unit, context
        return None

    def label(self):
        if self.error:
            return f"{self.element} in x265-{self.stream_name}"
        return f"{self.element} = {self.new_value} in x265-{self.stream_name} au {self.unit[0]}"


def active_sets(units, k, kind, values):
    """Traced values of the PPS, SPS and VPS in force for unit k: the last
    ones before it with the ids it names."""
    def last(kind_wanted, id_name, id_value):
        for unit in reversed(units[:k]):
            if ht.kind_of(unit[3]) == kind_wanted:
                v = dict(unit[4].values())
                if v.get(id_name) == id_value:
                    return v
        return {}
    chain = []
    if kind == "slice":
        pps = last("PPS", "pps_pic_parameter_set_id", values.get("slice_pic_parameter_set_id"))
        chain.append(pps)
        values = pps
    if kind in ("slice", "PPS"):
        sps = last("SPS", "sps_seq_parameter_set_id", values.get("pps_seq_parameter_set_id"))
        chain.append(sps)
        values = sps
    if kind in ("slice", "PPS", "SPS"):
        chain.append(last("VPS", "vps_video_parameter_set_id",
                          values.get("sps_video_parameter_set_id")))
    return chain


def run_tool(tool, path):
    proc = subprocess.run([tool, "--json", "--no-progress", "--no-lib-messages", path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    objs = [json.loads(line) for line in proc.stdout.decode("utf-8").splitlines() if line]
    return proc.returncode, [o for o in objs if not o.get("summary")]


def trace_errors(lines):
    """trace_headers' messages (its lines that end with a full stop, other
    than the packet headings), each with where it came: -1 in the
    extradata, else the packet index."""
    out = []
    section = None
    for raw in lines:
        k = raw.find("[trace_headers @")
        if k < 0 or "] " not in raw[k:]:
            continue
        text = raw[k:].split("] ", 1)[1].strip()
        if text == "Extradata":
            section = -1
        elif text.startswith("Packet:"):
            section = (-1 if section is None else section) + 1
        elif text.endswith("."):
            out.append((section, text))
    return out


def unit_number(fixture):
    """The number trace_headers gives the unit in 'Failed to read unit N':
    its place among the NAL units of its packet, or among the parameter sets
    of the first access unit when it is read there as extradata."""
    stream, (au, start, _, _, _) = fixture.stream, fixture.unit
    pos, size = stream.aus[au]
    in_au = [s for s, _ in ht.nal_units(stream.data) if pos <= s < pos + size]
    in_extradata = [s for s in in_au if (stream.data[s] >> 1) & 0x3F in ht.PARAMETER_SETS]
    return in_au.index(start), (in_extradata.index(start) if start in in_extradata else None)


def judge_library(fixture, tool, path):
    """hevcparse on the fixture: (refuses as expected, what it said)."""
    rc, units = run_tool(tool, path)
    au, start = fixture.unit[0], fixture.unit[1]
    failed = [u for u in units if u["result"] != 0]
    if fixture.control:
        return rc == 0 and len(units) == au + 1, (f"exit {rc}, " + (
            f"au {failed[0]['au']} {failed[0]['result']}" if failed else "all 0"))
    if not failed:
        return False, f"exit {rc}, every access unit 0"
    first = failed[0]
    nal = first.get("failing_nal") or {}
    ok = (rc == 1 and first["au"] == au and first["result"] == CODE[fixture.kind]
          and nal.get("offset") == start)
    said = f"au {first['au']} {first['result']}"
    if nal.get("offset") != start:
        said += f" at NAL offset {nal.get('offset')}, not {start}"
    return ok, f"exit {rc}, {said}"


SKIPPED_IN_COMPARISON = {"rbsp_alignment_zero_bit", "alignment_bit_equal_to_zero"}


def comparable(unit_values):
    """A unit's traced values without the zero bits that pad it to a byte
    (their number follows the header's length)."""
    return [v for v in unit_values if v[0] not in SKIPPED_IN_COMPARISON]


def out_of_range_message(element, value, bounds):
    """trace_headers' words for it: the indices of an element are written
    [i], [i][j]."""
    letters = iter("ijk")
    name = re.sub(r"\[\d+\]", lambda m: f"[{next(letters)}]", element)
    return f"{name} out of range: {value}, but must be in {bounds}."


def judge_ffmpeg(fixture, path):
    """trace_headers on the fixture: (as the case expects, what it said)."""
    rc, lines = ht.run_trace(path)
    errors = trace_errors(lines)
    au = fixture.unit[0]
    said = "; ".join(t for _, t in errors) or f"no message (exit {rc})"
    if fixture.control or fixture.ffmpeg is None:
        # Read without complaint: the new value, and all else as in the clean
        # stream.
        if errors:
            return False, "refuses: " + said
        clean = fixture.stream.packets[:au + 1]
        expected = [[comparable(u.values()) for u in p] for p in clean]
        unit_at = next(i for i, u in enumerate(clean[au]) if u is fixture.unit[4])
        old = fixture.unit[4].values()
        i = fixture.index
        if fixture.syntax:
            new = [(fixture.syntax.at if n == "flag" else n, v)
                   for n, _, _, v in fixture.syntax.fields]
        else:
            new = [(fixture.element, fixture.new_value)]
        got = [[comparable(u.values()) for u in p] for p in ht.parse_trace(lines)]
        if fixture.then:
            # What the inserted bits read as is not listed: the unit must read
            # as before up to the element, then the new value, and as before
            # from behind the insertion to its end.
            before = comparable(old[:i] + new)
            behind = comparable(old[fixture.behind + 1:])
            mine = got[au][unit_at] if len(got) > au and len(got[au]) > unit_at else []
            if mine[:len(before)] == before and mine[len(mine) - len(behind):] == behind:
                got[au][unit_at] = None
                expected[au][unit_at] = None
        else:
            expected[au][unit_at] = comparable(old[:i] + new + old[i + 1:])
        if got != expected:
            return False, "reads it otherwise than written"
        return True, f"reads {fixture.new_value}"
    if fixture.ffmpeg.startswith("["):
        message = out_of_range_message(fixture.element, fixture.new_value, fixture.ffmpeg)
    else:
        message = fixture.ffmpeg
    # A parameter set of the first access unit is read as extradata first.
    packet_number, extradata_number = unit_number(fixture)
    section = -1 if (au == 0 and fixture.kind != "slice") else au
    number = extradata_number if section == -1 else packet_number
    failed = f"Failed to read unit {number} (type {fixture.unit[3]})."
    texts = [t for s, t in errors if s == section]
    return message in texts and failed in texts, said


def load_streams(corpus, names):
    """The clean streams x265-NAME.hevc of the corpus traced by trace_headers
    and tied to their bytes, by name; a stream that is missing or does not
    trace is a failed check and left out."""
    def load(name):
        hevc = os.path.join(corpus, f"x265-{name}.hevc")
        record = os.path.join(corpus, f"x265-{name}.expect.tsv")
        if not (os.path.exists(hevc) and os.path.exists(record)):
            return name, None
        stream = ht.Stream(hevc, record)
        stream.checked = stream.verify_positions()
        return name, stream

    with ThreadPoolExecutor(8) as pool:
        loaded = dict(pool.map(load, names))
    streams = {}
    for name, stream in loaded.items():
        if not check(stream is not None, f"x265-{name}.hevc and its record exist"):
            continue
        good = check(not stream.problems and stream.rc == 0 and not trace_errors(stream.lines),
                     f"x265-{name}: trace_headers reads the clean stream and ties to its bytes "
                     f"({'; '.join(stream.problems[:3]) or f'exit {stream.rc}'})")
        good = check(stream.checked > 0, f"x265-{name}: traced elements checked against "
                                         f"the RBSP bits") and good
        if good:
            streams[name] = stream
    print(f"{len(streams)} clean streams traced, "
          f"{sum(s.checked for s in streams.values())} traced elements found at their "
          f"positions in the RBSP")
    return streams


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tool", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--keep", help="write the fixtures into this folder")
    args = ap.parse_args()
    if shutil.which("ffmpeg") is None:
        print("SKIP: ffmpeg is not on PATH; the bounds are checked against its trace_headers")
        return 77
    started = time.time()
    rows = [(r, False) for r in BOUNDS] + [(r, True) for r in CONTROLS]
    streams = load_streams(args.corpus, sorted({r[2] for r, _ in rows}))
    fixtures = [Fixture(r, streams, control) for r, control in rows]
    tmp = args.keep or tempfile.mkdtemp(prefix="check_bounds.")
    os.makedirs(tmp, exist_ok=True)

    def judge(numbered):
        n, f = numbered
        if f.error:
            return None
        path = os.path.join(tmp, f"{n:03d}-{f.kind}-{f.element.split('[')[0]}.hevc")
        with open(path, "wb") as out:
            out.write(f.data)
        return judge_library(f, args.tool, path), judge_ffmpeg(f, path)

    try:
        with ThreadPoolExecutor(8) as pool:
            results = list(pool.map(judge, enumerate(fixtures)))
    finally:
        if not args.keep:
            shutil.rmtree(tmp, ignore_errors=True)

    covered = set()
    refused = 0
    ffmpeg_accepts = []
    print(f"{'case':<76} {'hevcparse':<32} trace_headers")
    for f, result in zip(fixtures, results):
        what = ("control: " if f.control else "") + f.label()
        if not check(f.error is None, f"{what}: {f.error}"):
            continue
        check(f.noop_same, f"{what}: the rewrite with the old value gives the unit back")
        (lib_ok, lib_said), (ff_ok, ff_said) = result
        print(f"{what:<76} {lib_said:<32} {ff_said}")
        if f.control:
            check(lib_ok, f"{what}: hevcparse passes it ({lib_said})")
            check(ff_ok, f"{what}: trace_headers reads the new value and all else as in the "
                         f"clean stream ({ff_said})")
            continue
        covered.add(f.element.split("[")[0])
        refused += lib_ok
        check(lib_ok, f"{what}: hevcparse fails au {f.unit[0]} with {CODE[f.kind]} at that "
                      f"{f.kind} NAL unit and no access unit before ({lib_said})")
        if f.ffmpeg is None:
            ffmpeg_accepts.append(f"{f.element} = {f.new_value} (x265-{f.stream_name})")
            check(ff_ok, f"{what}: trace_headers reads the value and all else as in the clean "
                         f"stream ({ff_said})")
        else:
            check(ff_ok, f"{what}: trace_headers refuses that unit as recorded ({ff_said})")
    for name, why in NOT_PLACED:
        print(f"not placed: {name}: {why}")
    for text in ffmpeg_accepts:
        print(f"FFmpeg reads without complaint: {text}")
    cases = sum(1 for f in fixtures if not f.control)
    print(f"hevcparse refuses {refused} of {cases} cases")
    print(f"{len(covered)} elements covered by {cases} cases, {len(CONTROLS)} controls, "
          f"{time.time() - started:.1f} s")
    return verdict()


if __name__ == "__main__":
    sys.exit(main())
