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
#   wpp4k.hevc  3840x2160, 30 pictures with wavefronts and 32x32 CTUs: 67 entry
#               points in every slice segment header, more than the header
#               record keeps (some 65 KB per picture).
#   intra-repeat.hevc  416x240, 300 pictures, every one an IDR picture behind
#               its VPS, SPS and PPS (x265 --keyint 1 --repeat-headers, as
#               broadcast and streaming encoders send them): the parameter
#               sets of every access unit are those of the last.
#   slices8.hevc  1920x1080, 60 pictures of 8 slices each (x265 --slices 8):
#               eight slice segment headers a picture, some 25 KB per picture.
#   hdr10.hevc  1280x720, 120 pictures of Main 10 (10-bit 4:2:0) signalled as
#               HDR10: BT.2020 and PQ in the VUI, mastering display colour
#               volume and content light level SEI at every IRAP picture.
#   lowdelay4.hevc  416x240, 600 pictures of low-delay P (no B pictures, 4
#               reference pictures, x265's zerolatency tune): four entries in
#               every reference picture set.
#   sei-every.hevc  416x240, 600 pictures, each with an access unit delimiter,
#               HRD SEI (picture timing in every picture, buffering period at
#               every IRAP picture) and an MD5 picture hash suffix SEI.
# Names given after the folder make only those streams (count_instructions.sh
# makes a missing one so).
# Needs ffmpeg and x265 (Debian packages of the same names).
set -euo pipefail

out=${1:-.}
shift || true
names=("$@")
if [ "${#names[@]}" -eq 0 ]; then names=(large small weighted wpp4k intra-repeat slices8 hdr10 lowdelay4 sei-every); fi
mkdir -p "$out"
for tool in ffmpeg x265; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "make_inputs.sh: $tool not found (apt-get install -y ffmpeg x265)" >&2
    exit 1
  }
done

# encode NAME SOURCE FRAMES X265-OPTIONS... (pix_fmt=... before it for a
# source other than 8-bit 4:2:0)
pix_fmt=yuv420p
encode() {
  local name=$1 source=$2 frames=$3
  shift 3
  case " ${names[*]} " in *" $name "*) ;; *) return 0 ;; esac
  local tmp="$out/$name.hevc.tmp"
  ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "$source" -frames:v "$frames" \
    -pix_fmt "$pix_fmt" -strict -1 -f yuv4mpegpipe - |
    x265 --log-level error --no-progress --input - --y4m "$@" --output "$tmp"
  mv "$tmp" "$out/$name.hevc"
}

encode large "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t+u" 300 \
  --preset ultrafast --bitrate 32000 --keyint 60 --bframes 3
encode small "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 2000 \
  --preset ultrafast --bitrate 500 --keyint 120 --bframes 3
encode weighted "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 2000 \
  --preset medium --bitrate 250 --keyint 120 --bframes 4 --b-pyramid --weightp --weightb
encode wpp4k "testsrc2=size=3840x2160:rate=30,noise=alls=6:allf=t" 30 \
  --preset ultrafast --wpp --ctu 32 --bitrate 16000 --keyint 30 --bframes 3
encode intra-repeat "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 300 \
  --preset ultrafast --bitrate 1500 --keyint 1 --repeat-headers
encode slices8 "testsrc2=size=1920x1080:rate=30,noise=alls=12:allf=t+u" 60 \
  --preset ultrafast --slices 8 --bitrate 6000 --keyint 60 --bframes 3
pix_fmt=yuv420p10le encode hdr10 "testsrc2=size=1280x720:rate=30,noise=alls=8:allf=t" 120 \
  --preset ultrafast --profile main10 --output-depth 10 --bitrate 3000 --keyint 60 --bframes 3 \
  --colorprim bt2020 --transfer smpte2084 --colormatrix bt2020nc --range limited \
  --master-display "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)" \
  --max-cll "1000,400" --hdr10 --hdr10-opt
encode lowdelay4 "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 600 \
  --preset fast --tune zerolatency --bframes 0 --ref 4 --bitrate 500 --keyint 300
encode sei-every "mandelbrot=size=416x240:rate=30,noise=alls=8:allf=t" 600 \
  --preset ultrafast --bitrate 500 --keyint 120 --bframes 3 \
  --aud --hrd --vbv-maxrate 600 --vbv-bufsize 1000 --hash 1
for name in "${names[@]}"; do ls -l "$out/$name.hevc"; done
