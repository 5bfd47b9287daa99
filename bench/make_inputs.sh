#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the benchmark's input streams in the folder given as $1 (default: .):
#   large.hevc  1920x1080, 300 pictures of a detailed, noisy source coded at a
#               very high quality, so that packets are large (some 100 KB);
#   small.hevc  416x240, 2000 pictures at an ordinary rate: small packets,
#               where the per-unit work and the headers dominate;
#   weighted.hevc  416x240, 2000 pictures at x265's medium preset with a B
#               pyramid and weighted prediction: about 1 KB per picture, every
#               inter slice with a weight table, the heaviest headers per byte.
#   intra-repeat.hevc  416x240, 300 pictures, every one an IDR picture behind
#               its VPS, SPS and PPS (x265 --keyint 1 --repeat-headers, as
#               broadcast and streaming encoders send them): the parameter
#               sets of every access unit are those of the last.
# Needs ffmpeg and x265 (Debian packages of the same names).
set -euo pipefail

out=${1:-.}
mkdir -p "$out"
for tool in ffmpeg x265; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "make_inputs.sh: $tool not found (apt-get install -y ffmpeg x265)" >&2
    exit 1
  }
done

# encode NAME SOURCE FRAMES X265-OPTIONS...
encode() {
  local name=$1 source=$2 frames=$3
  shift 3
  local tmp="$out/$name.hevc.tmp"
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "$source" -frames:v "$frames" \
    -pix_fmt yuv420p -f yuv4mpegpipe - |
    x265 --log-level error --no-progress --input - --y4m "$@" --output "$tmp"
  mv "$tmp" "$out/$name.hevc"
}

encode large "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t+u" 300 \
  --preset ultrafast --bitrate 32000 --keyint 60 --bframes 3
encode small "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 2000 \
  --preset ultrafast --bitrate 500 --keyint 120 --bframes 3
encode weighted "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 2000 \
  --preset medium --bitrate 250 --keyint 120 --bframes 4 --b-pyramid --weightp --weightb
encode intra-repeat "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 300 \
  --preset ultrafast --bitrate 1500 --keyint 1 --repeat-headers
ls -l "$out"/large.hevc "$out"/small.hevc "$out"/weighted.hevc "$out"/intra-repeat.hevc
