#!/usr/bin/env bash
# Builds the Debian packages korvex-cli and korvex with CPack, using Debian's
# build flags (all hardening on), checks them with lintian and tests them
# installed into a scratch root (tests/package/install_test.sh).
#
#   scripts/package.sh      packages in build-package/packages/ (PACKAGE_BUILD_DIR)
#
# lintian may report no error and no warning but those accepted in
# `accepted` below (the README says why).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" cli desktop package
build=${PACKAGE_BUILD_DIR:-$top/build-package}
jobs=${PACKAGE_JOBS:-$(nproc)}

cd "$top"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
# Release's -O3 comes after Debian's -O2. Warnings are not errors here: the
# test build (scripts/test.sh) is the one that holds the code to that.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DENABLE_GUI=ON -DBUILD_TESTING=OFF -DWARNINGS_AS_ERRORS=OFF \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
cmake --build "$build" -j"$jobs"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/packages/*.deb)
[ ${#debs[@]} -eq 2 ] || { echo "package.sh: expected two packages, got: ${debs[*]}" >&2; exit 1; }

# A first upload would close the packaging request's bug; Korvex is packaged
# upstream, with no such bug to close.
accepted=initial-upload-closes-no-bugs
echo "lintian (accepted: $accepted):"
lintian --fail-on error,warning --suppress-tags "$accepted" "${debs[@]}"

bash "$top/tests/package/install_test.sh" "${debs[@]}"
for deb in "${debs[@]}"; do echo "package: $deb"; done
