#!/usr/bin/env bash
# Builds the Debian packages again in another folder (a longer path), later,
# under another umask and time zone, and checks that every binary package
# comes out byte for byte the same as those in PACKAGES (scripts/package.sh
# makes them). Without PACKAGES it makes both builds itself.
#
#   scripts/check-reproducible.sh [PACKAGES]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/debian-build.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/korvex-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
first=${1:-}
if [ -z "$first" ]; then
  first=$work/first/packages
  debian_build "$top" "$work/first" "$first"
fi
second=$work/second/a/longer/path/packages
(umask 0002 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 debian_build "$top" "${second%/packages}" "$second")

failures=0 compared=0
for deb in "$first"/*.deb "$first"/*.ddeb; do  # with the -dbgsym packages
  [ -e "$deb" ] || continue
  other=$second/${deb##*/}
  compared=$((compared + 1))
  if [ ! -e "$other" ]; then
    echo "FAIL: the second build made no ${deb##*/}" >&2
    failures=$((failures + 1))
  elif ! cmp -s "$deb" "$other"; then
    echo "FAIL: ${deb##*/} differs between the two builds" >&2
    failures=$((failures + 1))
  fi
done
[ "$compared" -gt 0 ] || { echo "check-reproducible: no packages in $first" >&2; exit 1; }
[ "$failures" -eq 0 ] || exit 1
echo "reproducible: $compared packages byte for byte the same in two builds"
