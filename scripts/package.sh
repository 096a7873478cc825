#!/usr/bin/env bash
# Builds the Debian source package and the binary packages korvex-cli and
# korvex from debian/ with dpkg-buildpackage, checks them with lintian
# --pedantic, tests them unpacked into a scratch root
# (tests/package/install_test.sh) and builds them a second time elsewhere to
# show they come out byte for byte the same (scripts/check-reproducible.sh).
#
#   scripts/package.sh    packages in build-package/packages/ (PACKAGE_BUILD_DIR)
#
# PACKAGE_REPRODUCIBLE=0 leaves out the second build. lintian may report
# nothing, not even at --pedantic --display-info.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh" cli desktop package
build=${PACKAGE_BUILD_DIR:-$top/build-package}
. "$top/scripts/debian-build.sh"

rm -rf "$build"
mkdir -p "$build"
packages=$build/packages
debian_build "$top" "$build/first" "$packages"
debs=("$packages"/korvex-cli_*.deb "$packages"/korvex_*.deb)
[ -f "${debs[0]}" ] && [ -f "${debs[1]}" ] ||
  { echo "package.sh: expected korvex-cli and korvex, got: $(ls "$packages")" >&2; exit 1; }

echo "lintian --pedantic:"
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$packages"/*.changes

bash "$top/tests/package/install_test.sh" "${debs[@]}"
if [ "${PACKAGE_REPRODUCIBLE:-1}" != 0 ]; then
  bash "$top/scripts/check-reproducible.sh" "$packages"
fi
for deb in "${debs[@]}"; do echo "package: $deb"; done
