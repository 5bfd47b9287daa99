#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-fuzz), replays the committed corpus of
# each target, then fuzzes each target for a bounded time. A crash, a
# sanitizer report, a leak or a timeout fails the script (non-zero exit);
# the input that shows it is left in build-fuzz/artifacts/.
#
#   fuzz/run_ci.sh              60 s per target
#   FUZZ_SECONDS=600 fuzz/run_ci.sh
#
# The committed corpus (fuzz/corpus/<target>/) is only read: new inputs go to
# build-fuzz/work/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
BUILD="${FUZZ_BUILD_DIR:-build-fuzz}"
TARGETS=(packets paramsets slice primitives)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
missing=()
for pkg in clang libclang-rt-dev cmake; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

cmake -S . -B "$BUILD" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DZQHEVC_BUILD_FUZZ=ON -DZQHEVC_BUILD_TESTS=OFF -DZQHEVC_BUILD_TOOLS=OFF \
  -DZQHEVC_SANITIZE=address,undefined
cmake --build "$BUILD" -j"$jobs" --target "${TARGETS[@]/#/fuzz_}"

export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
artifacts="$BUILD/artifacts"
mkdir -p "$artifacts"
common=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -dict=fuzz/hevc.dict -print_final_stats=1)

# Replays the committed corpus of target $1, then fuzzes it; the log is
# $BUILD/$1.log, and a failing step leaves its name in $BUILD/$1.failed.
run_target() {
  local t="$1" bin="$BUILD/fuzz/fuzz_$1" corpus="fuzz/corpus/$1" work="$BUILD/work/$1"
  local log="$BUILD/$t.log"
  rm -rf "$work" "$BUILD/$t.failed"
  mkdir -p "$work"
  {
    echo "== fuzz_$t: replaying $(ls "$corpus" | wc -l) corpus inputs"
    if ! "$bin" "${common[@]}" -runs=0 -artifact_prefix="$artifacts/$t-replay-" "$corpus"; then
      echo "corpus replay" >"$BUILD/$t.failed"
      return 0
    fi
    echo "== fuzz_$t: fuzzing for ${FUZZ_SECONDS} s"
    if ! "$bin" "${common[@]}" -max_total_time="$FUZZ_SECONDS" \
        -artifact_prefix="$artifacts/$t-" "$work" "$corpus"; then
      echo "fuzzing" >"$BUILD/$t.failed"
    fi
  } >"$log" 2>&1
}

# The targets run side by side, so that the wall time stays at about
# FUZZ_SECONDS whatever the number of cores (fewer cores, fewer executions).
for t in "${TARGETS[@]}"; do run_target "$t" & done
wait

failed=()
for t in "${TARGETS[@]}"; do
  if [ -e "$BUILD/$t.failed" ]; then
    tail -n 40 "$BUILD/$t.log"
    failed+=("$t ($(cat "$BUILD/$t.failed"))")
  else
    echo "fuzz_$t: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$BUILD/$t.log" | tail -n 1)"
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}; inputs in $artifacts/"
  ls -l "$artifacts"
  exit 1
fi
echo "fuzzing: ${#TARGETS[@]} targets, ${FUZZ_SECONDS} s each, no finding"
