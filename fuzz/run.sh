#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the fuzz targets as libFuzzer programs (clang, with AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for a bounded time from its
# seed corpus. Fails on any crash, failed check, leak, time-out or sanitizer
# report, and keeps the input that caused it.
#
#   fuzz/run.sh [SECONDS [TARGET...]]      default: 30 seconds, every target
#
# GRAVIK_FUZZ_JOBS   targets run at the same time (default: cores, at most 5)
# The programs are built by the fuzz preset, in build/fuzz.
# New inputs found along the way go to the build directory, never into the
# committed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
shift || true
if (($#)); then
  targets=("$@")
else
  targets=()
  for dir in fuzz/corpus/*/; do
    targets+=("$(basename "$dir")")
  done
fi
build=build/fuzz
cores=$(nproc)
jobs=${GRAVIK_FUZZ_JOBS:-$((cores < 5 ? cores : 5))}

if ! command -v clang++ >/dev/null; then
  echo "fuzz/run.sh: clang++ not found (Debian packages clang and libclang-rt-14-dev)" >&2
  exit 1
fi

mkdir -p "$build"
cmake --preset fuzz >"$build/configure.log" || { cat "$build/configure.log"; exit 1; }
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}" >"$build/build.log" ||
  { cat "$build/build.log"; exit 1; }

run_target() {
  local target=$1 work=$build/runs/$1
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=20 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1
}

declare -A pids
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do
    wait -n || true
  done
  run_target "$target" &
  pids[$target]=$!
done

failed=0
for target in "${targets[@]}"; do
  work=$build/runs/$target
  if wait "${pids[$target]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
    echo "fuzz $target: ok, ${runs:-?} runs in ${seconds} s"
  else
    failed=1
    echo "fuzz $target: FAILED (log $work/log)"
    tail -n 40 "$work/log"
    ls "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* 2>/dev/null || true
  fi
done
exit "$failed"
