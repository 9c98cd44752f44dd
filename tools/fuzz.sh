#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, runs each over its kept inputs (the crashers in
# fuzz/corpus/<target>/ and the real files beside the source tree when present), then
# fuzzes each for FUZZ_SECONDS (default 60). Any sanitizer report or crash fails.
# VORLEN_SHARED_DATA names another folder of real files.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVORLEN_FUZZ=ON -DVORLEN_TESTS=OFF -DVORLEN_BENCH=OFF -DVORLEN_WERROR=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target gds_reader_fuzz process_reader_fuzz \
  measurement_reader_fuzz

shared=${VORLEN_SHARED_DATA:-../shared/data}  # the real files, when present
# Inputs kept for each target besides its own corpus folder.
extra_inputs() {
  case $1 in
    gds_reader_fuzz) [ -d "$shared/gds" ] && find "$shared/gds" -name '*.gds' ;;
    process_reader_fuzz) find examples -name 'process.txt' ;;
    measurement_reader_fuzz) find examples -name 'measurements.txt' ;;
  esac
  return 0
}

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
work=$dir/fuzz-run
rm -rf "$work"
mkdir -p "$work"

fuzz_one() {  # fuzz_one TARGET: the kept inputs once, then fuzzing; output in $work
  local name=$1 exe=$dir/fuzz/$1 log=$work/$1.log
  mapfile -t inputs < <(find "fuzz/corpus/$name" -type f; extra_inputs "$name")
  if ! "$exe" -timeout=20 "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz: $name fails on a kept input" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  mkdir -p "$work/$name.corpus"
  # New inputs go to the scratch folder; the kept ones are only read. A crash leaves its
  # input in $work, to be added to fuzz/corpus/ once mended.
  if ! "$exe" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$work/$name-" "$work/$name.corpus" "fuzz/corpus/$name" \
      >>"$log" 2>&1; then
    echo "fuzz: $name failed while fuzzing; input kept in $work" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  echo "fuzz: $name: ${#inputs[@]} kept inputs and ${seconds} s of fuzzing without a report"
}

# The targets at once: each is one process.
pids=()
for name in gds_reader_fuzz process_reader_fuzz measurement_reader_fuzz; do
  fuzz_one "$name" & pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
