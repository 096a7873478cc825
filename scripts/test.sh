#!/usr/bin/env bash
# Installs what is needed, builds everything and runs all tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" cli desktop tests package
"$top/scripts/check-format.sh"
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWARNINGS_AS_ERRORS=ON \
  -DENABLE_GUI=ON -DBUILD_TESTING=ON
cmake --build "$build" -j"$(nproc)"
# Every test, and (the test clang_tidy) the checks of .clang-tidy, with a
# temporary folder of their own, which they must leave empty.
tests_tmp=$(mktemp -d)
# An unprivileged child must be able to walk in (the permission tests).
chmod 0755 "$tests_tmp"
TMPDIR=$tests_tmp ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
if [ -n "$(ls -A "$tests_tmp")" ]; then
  echo "test.sh: the tests left in the temporary folder: $(ls -A "$tests_tmp")" >&2
  exit 1
fi
rmdir "$tests_tmp"
# No warning from GCC or clang in Release and Debug builds.
"$top/scripts/check-warnings.sh"
# The Debian packages: built from debian/ by dpkg-buildpackage, checked by
# lintian --pedantic, installed into a scratch root and run from there, then
# built again elsewhere and compared byte for byte.
"$top/scripts/package.sh"
# Then the same build and tests under AddressSanitizer and UndefinedBehaviorSanitizer.
"$top/scripts/test-sanitizers.sh"
