#!/bin/sh
# SPDX-License-Identifier: MIT
# Makes the bundled sample stream: 20 pictures of 176x144, two slice segments
# each, an IDR and an open-GOP CRA with RASL pictures, I, P and B slices.
# The tool embeds the file at build time; rerun this only to change it.
set -eu
cd "$(dirname "$0")"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=176x144:rate=25 -frames:v 20 \
  -pix_fmt yuv420p -f yuv4mpegpipe - |
  x265 --input - --y4m --preset fast --crf 32 --keyint 10 --min-keyint 10 --bframes 3 \
    --slices 2 --repeat-headers --no-info -o sample.hevc
# Its record, from FFmpeg, as for the test corpus.
python3 ../../tests/data/make_records.py sample.hevc
