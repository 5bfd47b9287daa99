#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per access unit of each peer on each benchmark stream, counted
# by callgrind: only what the peer's packet call executes (the call and all
# it calls) is collected, so loading the stream and setting up the parser are
# left out. Counts are repeatable for the same binary and input, however busy
# the machine is.
#
# Usage: count_instructions.sh STREAM_PASS INPUT_DIR [STREAM...]
#   STREAM_PASS  the stream_pass binary of a Release build with the bench on
#   INPUT_DIR    the folder of large.hevc, small.hevc, weighted.hevc,
#                wpp4k.hevc, intra-repeat.hevc, slices8.hevc, hdr10.hevc,
#                lowdelay4.hevc and sei-every.hevc; a missing stream is made
#                by make_inputs.sh
# Needs valgrind (and x265 and ffmpeg for a missing stream).
set -euo pipefail

pass=$1
dir=$2
shift 2
streams=("$@")
if [ "${#streams[@]}" -eq 0 ]; then streams=(weighted small large wpp4k intra-repeat slices8 hdr10 lowdelay4 sei-every); fi
for s in "${streams[@]}"; do
  [ -f "$dir/$s.hevc" ] || "$(dirname "$0")/make_inputs.sh" "$dir" "$s" >/dev/null
done
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

printf '%-12s %-10s %8s %12s %14s %10s\n' stream peer packets bytes/packet instr/packet instr/byte
for s in "${streams[@]}"; do
  for peer in zqhevc ffmpeg gstreamer memcpy; do
    file="$out/$s-$peer.out"
    if ! valgrind --tool=callgrind --callgrind-out-file="$file" \
        --toggle-collect="zqbench::${peer}Packet*" \
        "$pass" "$peer" "$dir/$s.hevc" >"$out/log" 2>&1; then
      grep -q "no peer" "$out/log" && continue
      cat "$out/log" >&2
      exit 1
    fi
    read -r packets bytes < <(awk '/^packets/ {print $2, $8}' "$out/log")
    total=$(awk '/^totals:/ {print $2}' "$file")
    awk -v s="$s" -v p="$peer" -v n="$packets" -v b="$bytes" -v t="$total" \
      'BEGIN { printf "%-12s %-10s %8d %12.0f %14.0f %10.3f\n", s, p, n, b / n, t / n, t / b }'
  done
done
