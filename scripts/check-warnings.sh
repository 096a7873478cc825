#!/usr/bin/env bash
# Builds everything (programs, tests, benchmarks) as Release and as Debug,
# with GCC and with clang, warnings as errors: the code must compile without
# a warning under both compilers at both optimisation levels (the programs'
# own code also under -Wshadow -Wconversion, see korvex_warnings). The tests
# run in the main build (scripts/test.sh); these builds only compile.
#
#   scripts/check-warnings.sh    builds in build-warnings/COMPILER-TYPE (WARNINGS_BUILD_DIR)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${WARNINGS_BUILD_DIR:-$top/build-warnings}
jobs=${WARNINGS_JOBS:-$(nproc)}
for compiler in g++ clang++; do
  for type in Release Debug; do
    build=$root/$compiler-$type
    echo "warnings: $compiler $type"
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" \
      -DCMAKE_BUILD_TYPE="$type" -DWARNINGS_AS_ERRORS=ON -DENABLE_GUI=ON -DBUILD_TESTING=ON \
      -DENABLE_BENCHMARKS=ON >/dev/null
    cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1 || {
      grep -E 'error|warning' "$build/build.log" | head -n 40 >&2
      echo "check-warnings: $compiler $type does not build cleanly: $build/build.log" >&2
      exit 1
    }
    # -Werror stops at a warning; this catches any a -Wno-error lets through.
    if grep -q 'warning:' "$build/build.log"; then
      grep 'warning:' "$build/build.log" >&2
      exit 1
    fi
  done
done
echo "warnings: none under g++ and clang++, Release and Debug"
