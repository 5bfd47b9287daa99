#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerate the real-encoder H.265 corpus in this folder: every NAME.hevc and
# its NAME.expect.tsv record.
#
# Usage: tests/data/make_streams.sh [OUTDIR]
#   OUTDIR defaults to the folder of this script. Pass another folder to
#   regenerate elsewhere and compare with the committed files.
#   ONLY=REGEX limits the run to the streams whose names match.
#
# Needs Debian's x265 (8/10/12-bit multilib build) and ffmpeg/ffprobe.
# Sources are FFmpeg lavfi test patterns (testsrc2, smptebars), converted to raw
# YUV and encoded by the x265 command-line encoder with one frame thread, so the
# output is reproducible with the same package versions. The committed streams
# are the truth; another x265/FFmpeg build may produce slightly different bytes.
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
OUT="$(mkdir -p "${1:-$HERE}" && cd "${1:-$HERE}" && pwd)"
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

for tool in x265 ffmpeg ffprobe python3; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

# One frame thread and a fixed pool keep x265's decisions independent of timing.
X265_COMMON=(--no-progress --log-level error --frame-threads 1 --pools 4)
STREAMS=()

# x265 with settings it rejects can spin instead of exiting: bound every run.
X265_BIN="$(command -v x265)"
x265() { timeout 120 "$X265_BIN" "$@"; }

# want NAME: is NAME selected by $ONLY?
want() { [[ -z "${ONLY:-}" || "$1" =~ $ONLY ]]; }

# frame_bytes PIXFMT W H: size of one raw frame.
frame_bytes() {
    local w=$2 h=$3 cw=$(( ($2 + 1) / 2 )) ch=$(( ($3 + 1) / 2 )) b=1
    case $1 in *10le|*12le) b=2 ;; esac
    case $1 in
        gray*) echo $(( w * h * b )) ;;
        yuv420p*) echo $(( (w * h + 2 * cw * ch) * b )) ;;
        yuv422p*) echo $(( (w * h + 2 * cw * h) * b )) ;;
        yuv444p*) echo $(( 3 * w * h * b )) ;;
        *) echo "unknown pixel format $1" >&2; return 1 ;;
    esac
}

# raw SRC WxH FRAMES PIXFMT FILE: render a lavfi graph to raw YUV, and make sure
# it came out at the size the encoder will be told (lavfi sources round odd
# sizes, so odd sizes are cut from a larger picture with crop).
raw() {
    ffmpeg -nostdin -hide_banner -v error -f lavfi -i "$1" -frames:v "$3" \
        -pix_fmt "$4" -f rawvideo -y "$5"
    local want
    want=$(( $(frame_bytes "$4" "${2%x*}" "${2#*x}") * $3 ))
    if [[ $(stat -c %s "$5") != "$want" ]]; then
        echo "raw source $1: $(stat -c %s "$5") bytes, expected $want" >&2
        exit 1
    fi
}

# csrc WxH PIXFMT: the test pattern cut to WxH (odd sizes) in PIXFMT.
csrc() { echo "testsrc2=size=320x240:rate=25,format=$2,crop=${1%x*}:${1#*x}:0:0"; }

# enc NAME SRC WxH FRAMES PIXFMT CSP DEPTH FPS [x265 options...]
enc() {
    local name=$1 src=$2 res=$3 n=$4 pixfmt=$5 csp=$6 depth=$7 fps=$8
    shift 8
    want "$name" || return 0
    raw "$src" "$res" "$n" "$pixfmt" "$TMP/$name.yuv"
    x265 --input "$TMP/$name.yuv" --input-res "$res" --fps "$fps" --input-csp "$csp" \
        --input-depth "$depth" --output-depth "$depth" --frames "$n" \
        "${X265_COMMON[@]}" "$@" -o "$OUT/$name.hevc"
    rm -f "$TMP/$name.yuv"
    STREAMS+=("$name")
}

# tsrc WxH [RATE]: the moving lavfi test pattern at that size.
tsrc() { echo "testsrc2=size=$1:rate=${2:-25}"; }

# encode into the temporary folder only (parts of spliced streams)
enc_tmp() {
    local name=$1 src=$2 res=$3 n=$4 pixfmt=$5 csp=$6 depth=$7 fps=$8
    shift 8
    raw "$src" "$res" "$n" "$pixfmt" "$TMP/$name.yuv"
    x265 --input "$TMP/$name.yuv" --input-res "$res" --fps "$fps" --input-csp "$csp" \
        --input-depth "$depth" --output-depth "$depth" --frames "$n" \
        "${X265_COMMON[@]}" "$@" -o "$TMP/$name.hevc"
}

# HM-style quantisation matrix file for --scaling-list FILE (explicit
# scaling_list_data() in the SPS, with DC coefficients for 16x16 and 32x32).
write_scaling_list() {
    python3 - "$1" <<'EOF'
import sys
out = []
for size, n in (("4X4", 4), ("8X8", 8), ("16X16", 8), ("32X32", 8)):
    for pred in ("INTRA", "INTER"):
        for comp in ("LUMA", "CHROMAU", "CHROMAV"):
            base = 16 if pred == "INTRA" else 18
            step = 1 if comp == "LUMA" else 2
            v = [min(255, base + step * (i // n + i % n)) for i in range(n * n)]
            name = "%s%s_%s" % (pred, size, comp)
            out.append(name + " =")
            out += [",".join(map(str, v[r * n:(r + 1) * n])) + "," for r in range(n)]
            if size in ("16X16", "32X32"):
                out += [name + "_DC =", "%d," % v[0]]
open(sys.argv[1], "w").write("\n".join(out) + "\n")
EOF
}

I420=(yuv420p i420 8)
I420_10=(yuv420p10le i420 10)

# --- basic 8-bit 4:2:0 -------------------------------------------------------
# 8-bit Main, 4:2:0, B-pyramid (3 B-frames), 4 references, WPP entry points.
enc x265-main-bpyramid-ref4 "$(tsrc 320x240)" 320x240 20 "${I420[@]}" 25 \
    --crf 30 --bframes 3 --b-pyramid --ref 4

# 1080p Main, few frames: partial bottom CTU row (1080 = 16*64 + 56), level 4.
enc x265-1080p "$(tsrc 1920x1080)" 1920x1080 4 "${I420[@]}" 25 \
    --crf 36 --bframes 2

# --- bit depth, chroma format, conformance window ----------------------------
# Main10 at 418x234: coded 424x240, conformance window right 3 / bottom 3
# (chroma units, SubWidthC = SubHeightC = 2); VUI default display window;
# HDR mastering-display and content-light-level SEI.
enc x265-main10-confwin-hdr "$(tsrc 418x234)" 418x234 12 "${I420_10[@]}" 25 \
    --crf 30 --profile main10 --display-window 2,2,4,2 \
    --colorprim bt2020 --transfer smpte2084 --colormatrix bt2020nc \
    --master-display "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)" \
    --max-cll "1000,400"

# Main10 HLG (transfer_characteristics 18) with the chroma samples at the
# top-left of their luma samples (chroma_sample_loc_type 2 in both fields).
enc x265-main10-hlg-chromaloc2 "$(tsrc 320x240)" 320x240 6 "${I420_10[@]}" 25 \
    --crf 32 --profile main10 --colorprim bt2020 --transfer arib-std-b67 \
    --colormatrix bt2020nc --chromaloc 2

# Main 4:2:2 10 (chroma_format_idc 2).
enc x265-main422-10 "$(tsrc 320x240)" 320x240 10 yuv422p10le i422 10 25 \
    --crf 30 --profile main422-10

# Main 4:2:2 12 at 318x237: conformance window right 1 (x SubWidthC 2) and
# bottom 3 (x SubHeightC 1).
enc x265-main422-12-oddheight "$(csrc 318x237 yuv422p12le)" 318x237 8 yuv422p12le i422 12 25 \
    --crf 30 --profile main422-12

# Main 4:4:4 at 317x239: conformance window right 3 / bottom 1 in luma units.
enc x265-main444-8-oddsize "$(csrc 317x239 yuv444p)" 317x239 8 yuv444p i444 8 25 \
    --crf 32 --profile main444-8

# Main 12, 4:2:0.
enc x265-main12 "$(tsrc 160x120)" 160x120 8 yuv420p12le i420 12 25 \
    --crf 30 --profile main12

# Main 4:4:4 12 made through FFmpeg's libx265 wrapper (same encoder library,
# FFmpeg's own settings for VUI and headers).
if want x265-ffmpeg-main444-12; then
ffmpeg -nostdin -hide_banner -v error -f lavfi -i "$(tsrc 160x120)" -frames:v 8 \
    -pix_fmt yuv444p12le -c:v libx265 \
    -x265-params "log-level=error:frame-threads=1:pools=4:crf=30:profile=main444-12" \
    -f hevc -y "$OUT/x265-ffmpeg-main444-12.hevc"
STREAMS+=(x265-ffmpeg-main444-12)
fi

# Monochrome (chroma_format_idc 0) at 317x237, window in luma units. This
# plain stream has neither SAO nor weighted prediction; the
# x265-weightp-weightb-fade-mono-400* streams below have both.
enc x265-mono-400 "$(csrc 317x237 gray)" 317x237 10 gray i400 8 25 \
    --crf 30 --no-weightp --no-sao

# Coding block sizes: 32x32 CTUs with 16x16 minimum CUs; 320x200 is coded as
# 320x208 (the size must be a multiple of MinCbSizeY), window bottom 4.
enc x265-ctu32-mincu16-confwin "$(tsrc 320x200)" 320x200 12 "${I420[@]}" 25 \
    --crf 30 --ctu 32 --min-cu-size 16

# --- slices, wavefront -----------------------------------------------------
# Four slices per picture on a 32x32 CTU grid (slice_segment_address), with WPP
# entry points inside each slice.
enc x265-slices4-ctu32 "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 30 --ctu 32 --slices 4

# 16x16 CTUs, P-only (no B-frames), 3 slices (x265 needs WPP for slices).
enc x265-ctu16-p-slices3 "$(tsrc 320x240)" 320x240 12 "${I420[@]}" 25 \
    --crf 30 --ctu 16 --bframes 0 --slices 3

# Wavefront off, one slice: no entry points at all.
enc x265-no-wpp "$(tsrc 320x240)" 320x240 12 "${I420[@]}" 25 \
    --crf 30 --no-wpp --bframes 2

# Two slices with WPP.
enc x265-slices2 "$(tsrc 352x288)" 352x288 8 "${I420[@]}" 25 \
    --crf 32 --slices 2

# The names of the streams added after the first corpus sort after the older
# ones (x265-wpp-*, x265-weightp-weightb-fade-*): make_drops.py gives a drop
# situation to the first stream by name, so the older streams keep theirs.
# 3840x2160 with --preset ultrafast (32x32 CTU, 16x16 minimum CU, no SAO, WPP):
# 68 CTU rows, so num_entry_point_offsets 67 in every slice (trace_headers),
# level 5. 4 pictures: I, P (POC 3), B (POC 2, a reference), B (POC 1).
enc x265-wpp-2160p-ultrafast "$(tsrc 3840x2160)" 3840x2160 4 "${I420[@]}" 25 \
    --preset ultrafast --crf 45

# 3840x2160 with --preset superfast (32x32 CTU, 8x8 minimum CU, no SAO, WPP):
# num_entry_point_offsets 67 in every slice (trace_headers), level 5.
enc x265-wpp-2160p-superfast "$(tsrc 3840x2160)" 3840x2160 4 "${I420[@]}" 25 \
    --preset superfast --crf 45

# 1080p with 16x16 CTUs and WPP: 68 CTB rows (the last one half), so
# num_entry_point_offsets 67 in every slice (trace_headers), level 4.
enc x265-wpp-1080p-ctu16 "$(tsrc 1920x1080)" 1920x1080 4 "${I420[@]}" 25 \
    --crf 36 --ctu 16 --bframes 2

# --- GOP structure, random access, POC ---------------------------------------
# Open GOP: CRA every 8 frames with RASL leading pictures (RASL_N / RASL_R).
enc x265-open-gop-cra "$(tsrc 320x240)" 320x240 30 "${I420[@]}" 25 \
    --crf 32 --open-gop --keyint 8 --min-keyint 8 --no-scenecut --bframes 3

# Closed GOP with RADL leading pictures (IDR_W_RADL, RADL_N, RADL_R).
enc x265-radl "$(tsrc 320x240)" 320x240 30 "${I420[@]}" 25 \
    --crf 32 --radl 2 --no-open-gop --keyint 8 --min-keyint 8 --no-scenecut --bframes 3

# All-intra: every picture an IDR with its own parameter sets (POC always 0).
enc x265-all-intra "$(tsrc 160x120)" 160x120 8 "${I420[@]}" 25 \
    --crf 30 --keyint 1

# Periodic intra refresh instead of IDR pictures (one IDR at the start only).
enc x265-intra-refresh "$(tsrc 320x240)" 320x240 30 "${I420[@]}" 25 \
    --crf 32 --intra-refresh --keyint 10

# Recovery point SEI at each IDR; closed GOP of 10.
enc x265-idr-recovery-sei "$(tsrc 320x240)" 320x240 25 "${I420[@]}" 25 \
    --crf 32 --idr-recovery-sei --no-open-gop --keyint 10 --no-scenecut

# log2_max_pic_order_cnt_lsb = 5: slice_pic_order_cnt_lsb wraps every 32
# pictures and PicOrderCntMsb reaches 64 over 80 pictures; the B-frame at
# POC 31 follows the P-frame at POC 32 (lsb 0), so its PicOrderCntMsb steps back. (x265 raises the
# requested size unless the lookahead is this short.)
enc x265-poc-wrap "$(tsrc 96x64)" 96x64 80 "${I420[@]}" 25 \
    --crf 34 --log2-max-poc-lsb 5 --rc-lookahead 2 --bframes 1 --b-adapt 0 \
    --keyint 250 --no-scenecut

# Temporal sub-layers: non-reference B-frames get TemporalId 1.
enc x265-temporal-layers "$(tsrc 320x240)" 320x240 24 "${I420[@]}" 25 \
    --crf 32 --temporal-layers --bframes 3 --b-pyramid

# 6 references and 7 B-frames in a pyramid: a deep DPB and long RPSs. (x265
# refuses --ref 16 here: NumPocTotalCurr may not exceed 8.)
enc x265-ref6-bframes7-pyramid "$(tsrc 160x96)" 160x96 40 "${I420[@]}" 25 \
    --crf 32 --ref 6 --bframes 7 --b-pyramid --b-adapt 0 --no-scenecut

# NONCONFORMANT: x265 3.5's --multi-pass-opt-rps (short-term RPSs stored in the
# SPS after a first pass) writes an SPS whose st_ref_pic_set() cannot be read:
# FFmpeg ("Invalid value of delta_poc") and libde265 ("sps header invalid") both
# reject it, so no picture decodes. A checker should report the bad SPS.
if want NONCONFORMANT-x265-multi-pass-opt-rps; then
raw "$(tsrc 320x240)" 320x240 30 yuv420p "$TMP/rps.yuv"
for pass in 1 2; do
    x265 --input "$TMP/rps.yuv" --input-res 320x240 --fps 25 --input-csp i420 --frames 30 \
        "${X265_COMMON[@]}" --bitrate 150 --multi-pass-opt-rps --pass $pass \
        --stats "$TMP/rps.stats" -o "$TMP/rps-pass$pass.hevc"
done
cp "$TMP/rps-pass2.hevc" "$OUT/NONCONFORMANT-x265-multi-pass-opt-rps.hevc"
STREAMS+=(NONCONFORMANT-x265-multi-pass-opt-rps)
fi

# Stream that begins with a CRA: an open-GOP stream cut at its first non-first
# CRA. Its RASL pictures refer to pictures that are not there (FFmpeg skips them).
if want x265-cra-start; then
enc_tmp cra-src "$(tsrc 320x240)" 320x240 30 "${I420[@]}" 25 \
    --crf 32 --open-gop --keyint 8 --min-keyint 8 --no-scenecut --bframes 3 --repeat-headers
python3 "$HERE/make_records.py" --cut-from-cra 1 0 "$TMP/cra-src.hevc" "$OUT/x265-cra-start.hevc"
STREAMS+=(x265-cra-start)
fi

# Same with log2_max_pic_order_cnt_lsb = 5 and the CRA at POC 20
# (slice_pic_order_cnt_lsb 20 >= MaxPicOrderCntLsb / 2): H.265 gives the first
# CRA PicOrderCntMsb 0, so POC 20; FFmpeg 5.1 derives the MSB from an assumed
# previous POC 0 and reports 20 - 32 = -12 (and 32 less on every later picture).
if want x265-cra-start-pocmsb; then
enc_tmp cra-lsb-src "$(tsrc 320x240)" 320x240 40 "${I420[@]}" 25 \
    --crf 32 --open-gop --keyint 20 --min-keyint 20 --no-scenecut --bframes 1 \
    --rc-lookahead 2 --repeat-headers --log2-max-poc-lsb 5
python3 "$HERE/make_records.py" --cut-from-cra 1 0 "$TMP/cra-lsb-src.hevc" "$OUT/x265-cra-start-pocmsb.hevc"
STREAMS+=(x265-cra-start-pocmsb)
fi

# End of sequence: a closed-GOP stream, an EOS NAL unit (00 00 01 48 01), then
# an open-GOP stream cut at a CRA. The CRA after EOS has NoRaslOutputFlag 1
# (PicOrderCntMsb 0, its RASL pictures are not output).
if want x265-eos-cra; then
enc_tmp eos-a "$(tsrc 320x240)" 320x240 9 "${I420[@]}" 25 \
    --crf 32 --no-open-gop --bframes 3
enc_tmp eos-b-src "testsrc=size=320x240:rate=25" 320x240 20 "${I420[@]}" 25 \
    --crf 32 --open-gop --keyint 8 --min-keyint 8 --no-scenecut --bframes 3 --repeat-headers
python3 "$HERE/make_records.py" --cut-from-cra 1 0 "$TMP/eos-b-src.hevc" "$TMP/eos-b.hevc"
{ cat "$TMP/eos-a.hevc"; printf '\x00\x00\x01\x48\x01'; cat "$TMP/eos-b.hevc"; } \
    > "$OUT/x265-eos-cra.hevc"
STREAMS+=(x265-eos-cra)
fi

# Field coding: 50 fields/s of 320x120 from a 320x240 source; field_seq_flag 1
# in the VUI and pic_struct 1/2 (top/bottom field) in picture timing SEI.
enc x265-field-tff "$(tsrc 320x240),separatefields" 320x120 20 "${I420[@]}" 50 \
    --crf 32 --interlace tff

# --- headers, SEI, parameter sets --------------------------------------------
# Access unit delimiters, VPS/SPS/PPS repeated at every IDR (closed GOP of 10),
# decoded picture hash (CRC) suffix SEI after each picture.
enc x265-aud-repeat-headers-hash "$(tsrc 320x240)" 320x240 25 "${I420[@]}" 25 \
    --crf 32 --aud --repeat-headers --no-open-gop --keyint 10 --no-scenecut --hash 2

# HRD: VBV-constrained, hrd_parameters() in the VPS and the VUI, buffering
# period and picture timing SEI; rich VUI (SAR, video signal, chroma location).
enc x265-hrd-vbv-vui "$(tsrc 320x240)" 320x240 20 "${I420[@]}" 25 \
    --crf 30 --hrd --vbv-bufsize 400 --vbv-maxrate 400 --sar 12:11 --overscan show \
    --videoformat pal --range full --colorprim bt709 --transfer bt709 \
    --colormatrix bt709 --chromaloc 1

# HRD streams for the CPB model: constant bit rate (--strict-cbr, cbr_flag 1)
# and a variable bit rate under a VBV cap, both with buffering period and
# picture timing SEI at every picture.
enc x265-hrd-cbr "$(tsrc 320x240)" 320x240 40 "${I420[@]}" 25 \
    --hrd --bitrate 300 --vbv-maxrate 300 --vbv-bufsize 300 --strict-cbr --keyint 20
enc x265-hrd-vbr "$(tsrc 320x240)" 320x240 40 "${I420[@]}" 25 \
    --hrd --crf 28 --vbv-maxrate 400 --vbv-bufsize 600 --keyint 20

# PPS rewritten per GOP: init_qp_minus26 and num_ref_idx_l0/l1_default_active
# chosen from the previous GOP, re-sent with the SPS at each keyframe.
enc x265-opt-pps-repeat-headers "$(tsrc 320x240)" 320x240 30 "${I420[@]}" 25 \
    --crf 32 --opt-qp-pps --opt-ref-list-length-pps --repeat-headers --keyint 10 \
    --no-open-gop --no-scenecut

# High tier, level 5.1 (general_tier_flag 1, general_level_idc 153).
enc x265-high-tier "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 32 --high-tier --level-idc 5.1

# Default scaling lists (scaling_list_enabled_flag 1, no list data).
enc x265-scaling-list-default "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 32 --scaling-list default

# Explicit scaling lists in the SPS (scaling_list_data() with DC coefficients).
want x265-scaling-list-file && write_scaling_list "$TMP/scaling.txt"
enc x265-scaling-list-file "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 32 --scaling-list "$TMP/scaling.txt"

# --- prediction and in-loop filter tools --------------------------------------
# Weighted prediction in P and B slices (pred_weight_table) on a fade.
enc x265-weightp-weightb-fade "$(tsrc 320x240),fade=in:0:10,fade=out:10:10" 320x240 20 \
    "${I420[@]}" 25 --crf 30 --weightp --weightb --bframes 3

# The same fade with SAO and weighted prediction in P and B slices in the other
# chroma formats. trace_headers shows, in every slice, slice_sao_luma_flag 1
# (and slice_sao_chroma_flag 1 except in 4:0:0, where it is absent) and, in
# every P and B slice, a pred_weight_table() with luma_weight_lX_flag 1 for
# some entries (chroma_weight_lX_flag 1 for some too, except in 4:0:0, where
# the table has no chroma part).
# 4:0:0 8-bit (Monochrome profile): luma weights only, no slice_sao_chroma_flag.
enc x265-weightp-weightb-fade-mono-400 "$(tsrc 320x240),fade=in:0:10,fade=out:10:10" 320x240 20 \
    gray i400 8 25 --crf 30 --sao --weightp --weightb --bframes 3
# 4:0:0 10-bit (Monochrome 10 profile).
enc x265-weightp-weightb-fade-mono-400-10 "$(tsrc 320x240),fade=in:0:10,fade=out:10:10" 320x240 20 \
    gray10le i400 10 25 --crf 30 --sao --weightp --weightb --bframes 3
# 4:2:2 10-bit (Main 4:2:2 10): luma and chroma weights.
enc x265-weightp-weightb-fade-main422-10 "$(tsrc 320x240),fade=in:0:10,fade=out:10:10" 320x240 20 \
    yuv422p10le i422 10 25 --crf 30 --profile main422-10 --sao --weightp --weightb --bframes 3
# 4:4:4 12-bit (Main 4:4:4 12): luma and chroma weights; x265 sets the PPS
# Cb/Cr QP offsets to 6 for 4:4:4 with psy-rd.
enc x265-weightp-weightb-fade-main444-12 "$(tsrc 320x240),fade=in:0:10,fade=out:10:10" 320x240 20 \
    yuv444p12le i444 12 25 --crf 30 --profile main444-12 --sao --weightp --weightb --bframes 3

# Deblocking offsets in the PPS (tc -2, beta 1).
enc x265-deblock-offsets "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 32 --deblock -2:1

# Deblocking and SAO disabled.
enc x265-no-deblock-no-sao "$(tsrc 320x240)" 320x240 10 "${I420[@]}" 25 \
    --crf 32 --no-deblock --no-sao

# Lossless: transquant_bypass_enabled_flag with every CU bypassed.
enc x265-lossless "smptebars=size=160x120:rate=25" 160x120 5 "${I420[@]}" 25 \
    --lossless

# Assorted SPS/PPS/slice flags: transform skip, constrained intra prediction,
# no sign hiding, PPS chroma QP offsets, no strong intra smoothing, no TMVP,
# AMP, 2 merge candidates, adaptive QP off, slice-level SAO on some slices only,
# 16x16 largest transform with deeper transform trees.
enc x265-pps-tools "$(tsrc 320x240)" 320x240 12 "${I420[@]}" 25 \
    --crf 32 --tskip --constrained-intra --no-signhide --cbqpoffs 3 --crqpoffs -2 \
    --no-strong-intra-smoothing --no-temporal-mvp --rect --amp --max-merge 2 \
    --aq-mode 0 --selective-sao 2 --max-tu-size 16 --tu-intra-depth 3 --tu-inter-depth 2

# --- records ------------------------------------------------------------------
paths=()
for s in "${STREAMS[@]}"; do paths+=("$OUT/$s.hevc"); done
[[ ${#paths[@]} -gt 0 ]] || { echo "no stream selected" >&2; exit 1; }
python3 "$HERE/make_records.py" --allow-poc-diff x265-cra-start-pocmsb "${paths[@]}"

# --- dropped pictures (drops.tsv) ---------------------------------------------
# Pictures to take out of the clean streams in OUT, and where their
# loss must show, from the records' RPSs and FFmpeg's decoder.
python3 "$HERE/make_drops.py" "$OUT"
python3 "$HERE/make_slice_ends.py" "$OUT"
