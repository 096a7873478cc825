#!/usr/bin/env bash
# Builds the whole program and its tests a second time with AddressSanitizer
# and UndefinedBehaviorSanitizer, and runs every test there. Any report ends
# the test that caused it with a failure.
set -euo pipefail
if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then
  echo "sanitizer build skipped (SKIP_SANITIZERS=1)"
  exit 0
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZE_BUILD_DIR:-$top/build-sanitize}
jobs=${SANITIZE_JOBS:-$(nproc)}

# Leaks are looked for everywhere; the suppressions cover only what Qt and the
# system libraries keep for the life of the process.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan-suppressions.txt:print_suppressions=0}

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_SANITIZE=address,undefined -DWARNINGS_AS_ERRORS=ON -DENABLE_GUI=ON -DBUILD_TESTING=ON
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '_xvfb$'
# The desktop program's runs on an X server (the tests named *_xvfb) wait for
# windows and files, not for fixed times, so the slower sanitized program
# passes them too; but with ASan's strict string checks off: libxkbcommon-x11,
# which Qt's X platform loads, calls strndup on a keymap name that has no
# terminator in its buffer.
ASAN_OPTIONS=${ASAN_OPTIONS//strict_string_checks=1/strict_string_checks=0} \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" -R '_xvfb$'
