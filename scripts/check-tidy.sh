#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy: the bug-prone and performance checks) over
# every C++ source of the project that build directory BUILD compiles, from
# its compile_commands.json; fails on any finding.
#
# check-tidy.sh [BUILD]   (default: build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
if [ ! -f "$build/compile_commands.json" ]; then
  echo "check-tidy: no $build/compile_commands.json (configure the build first)" >&2
  exit 1
fi
start=$(date +%s)
# -Wno-error: clang's own compiler warnings are the build's business (the
# checks above leave them out); a build with WARNINGS_AS_ERRORS would make
# them errors here.
run-clang-tidy -p "$build" -j "${TIDY_JOBS:-$(nproc)}" -quiet -extra-arg=-Wno-error \
  "^$top/(engine|cli|platform|frontend|resources|tests|bench|fuzz)/.*\.cpp$" >"$build/clang-tidy.log" 2>&1 || {
  grep -E "(warning|error):" "$build/clang-tidy.log" | sort -u >&2 || cat "$build/clang-tidy.log" >&2
  echo "check-tidy: findings above (whole output in $build/clang-tidy.log)" >&2
  exit 1
}
echo "tidy: no findings ($(( $(date +%s) - start )) s)"
