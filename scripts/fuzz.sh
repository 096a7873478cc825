#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan + libFuzzer) and runs one.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is file_run, header_name, decoder_differential, mime_name,
# mail_reader, qp_decoder, uu_decoder or yenc_decoder. FUZZ_JOBS=N runs N
# fuzzing processes at once, sharing the corpus folder, each for SECONDS;
# FUZZ_MAX_LEN sets the longest input (2048 bytes by default). New inputs
# collect in build-fuzz/fuzz-work/TARGET, seeded from fuzz/corpus/TARGET; a
# finding is written to build-fuzz/fuzz-artifacts/TARGET/ and ends the run:
# copy it into fuzz/corpus/TARGET/ as regression-NAME so that the test suite
# replays it. FUZZ_BUILD_DIR builds elsewhere than build-fuzz.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
jobs=${FUZZ_JOBS:-1}
"$top/scripts/install-deps.sh" cli fuzz

# Warnings are shown but do not stop the build: a warning only clang gives
# must not keep the fuzzer from running (the test build treats them as errors).
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ \
  -DENABLE_FUZZING=ON -DBUILD_TESTING=OFF -DENABLE_GUI=OFF -DWARNINGS_AS_ERRORS=OFF >/dev/null
cmake --build "$build" --target "fuzz_$target" -j"${FUZZ_BUILD_JOBS:-6}"

work=$build/fuzz-work/$target
artifacts=$build/fuzz-artifacts/$target
logs=$build/fuzz-logs/$target
mkdir -p "$work" "$artifacts" "$logs"

options=(
  -dict="$top/fuzz/korvex.dict"
  -max_total_time="$seconds"
  -max_len="${FUZZ_MAX_LEN:-2048}"
  -artifact_prefix="$artifacts/"
  -print_final_stats=1
)
run=$logs/$(date +%Y%m%d-%H%M%S)
mkdir -p "$run"
cd "$run"
status=0
if [ "$jobs" -gt 1 ]; then
  # Each job writes its own fuzz-N.log here and picks up the others' finds
  # from the shared corpus folder.
  "$build/fuzz/fuzz_$target" "${options[@]}" -jobs="$jobs" -workers="$jobs" "$@" \
    "$work" "$top/fuzz/corpus/$target" >"$run/driver.log" 2>&1 || status=$?
else
  "$build/fuzz/fuzz_$target" "${options[@]}" "$@" "$work" "$top/fuzz/corpus/$target" \
    >"$run/fuzz-0.log" 2>&1 || status=$?
fi
tail -n 5 "$run"/fuzz-*.log
grep -h 'korvex fuzz:\|ERROR: \|SUMMARY: \|Test unit written' "$run"/fuzz-*.log || true

# The total number of executions over all jobs.
executions=$(cat "$run"/fuzz-*.log | grep -oE 'stat::number_of_executed_units: [0-9]+' |
  awk '{sum += $2} END {print sum + 0}')
echo "fuzz $target: $executions executions in $seconds s with $jobs job(s); logs in $run"
exit "$status"
