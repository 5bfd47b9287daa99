#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the library under valgrind memcheck over every real stream of
# tests/data (and the third-party streams beside the project, when present)
# and over the committed fuzz corpus of the packet target. Any memcheck error
# or leak fails the script (non-zero exit).
#
# Builds tests/robustness/corpus_driver without sanitizers in build-hardening.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${HARDENING_BUILD_DIR:-build-hardening}"

if ! command -v valgrind >/dev/null 2>&1; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q valgrind
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DZQHEVC_SANITIZE= \
  -DZQHEVC_BUILD_TOOLS=OFF
cmake --build "$BUILD" -j"${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target corpus_driver
driver="$BUILD/tests/robustness/corpus_driver"

memcheck=(valgrind --tool=memcheck --error-exitcode=1 --leak-check=full
  --show-leak-kinds=all --errors-for-leak-kinds=all --track-origins=yes -q)

streams=()
for dir in tests/data ../shared/streams; do
  for f in "$dir"/*.hevc; do
    [ -e "$f" ] && [ -e "${f%.hevc}.expect.tsv" ] && streams+=("$f")
  done
done
if [ "${#streams[@]}" -eq 0 ]; then
  echo "no streams with records in tests/data" >&2
  exit 1
fi

failed=0
for f in "${streams[@]}"; do
  if ! "${memcheck[@]}" "$driver" "$f" >/dev/null; then
    echo "valgrind: errors in $f" >&2
    failed=1
  fi
done
shopt -s nullglob
corpus=(fuzz/corpus/packets/*)
if [ "${#corpus[@]}" -gt 0 ]; then
  if ! "${memcheck[@]}" "$driver" --chunks "${corpus[@]}" >/dev/null 2>"$BUILD/valgrind-corpus.log"; then
    grep -v ': [0-9]* packets, ' "$BUILD/valgrind-corpus.log" >&2 || true
    echo "valgrind: errors in the fuzz corpus" >&2
    failed=1
  fi
fi

if [ "$failed" -ne 0 ]; then
  exit 1
fi
echo "valgrind: ${#streams[@]} streams and ${#corpus[@]} fuzz inputs, no error, no leak"
