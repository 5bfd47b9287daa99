#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the unit tests with ThreadSanitizer (build-tsan) and runs the
# threads test: eight contexts on eight threads over the real streams. A data
# race or a differing result fails the script.
#
#   fuzz/run_tsan.sh               the threads test
#   fuzz/run_tsan.sh --all         every unit test
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD="${TSAN_BUILD_DIR:-build-tsan}"
filter='Threads.*'
if [ "${1:-}" = "--all" ]; then filter='*'; fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZQHEVC_SANITIZE=thread -DZQHEVC_BUILD_TOOLS=OFF
cmake --build "$BUILD" -j"$jobs" --target unit_tests

# halt_on_error: the first race ends the run with a non-zero exit code.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
  "$BUILD/tests/unit_tests" --gtest_filter="$filter"
