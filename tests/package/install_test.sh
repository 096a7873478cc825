#!/usr/bin/env bash
# The Debian packages as a user gets them: unpacked into a scratch root
# (dpkg -x), every file a package promises is there, and both programs run
# from there: --version and --help, the desktop program on Qt's offscreen
# platform, and korvex-cli extracting the sample message.
#
# install_test.sh KORVEX-CLI.deb KORVEX.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
[ $# -eq 2 ] || { echo "usage: $0 KORVEX-CLI.deb KORVEX.deb" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_output DESCRIPTION TEXT COMMAND...: COMMAND exits 0, says nothing on
# standard error, and its standard output holds TEXT.
expect_output() {
  local what=$1 text=$2 status=0
  shift 2
  "$@" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "$what: exit status $status"
  [ ! -s "$work/err" ] || fail "$what: standard error: $(cat "$work/err")"
  grep -qF -- "$text" "$work/out" || fail "$what: no '$text' in: $(cat "$work/out")"
}

for deb in "$@"; do
  dpkg -x "$deb" "$root"
  name=$(dpkg-deb -f "$deb" Package)
  version=$(dpkg-deb -f "$deb" Version)
  for file in usr/share/doc/$name/copyright usr/share/doc/$name/changelog.gz \
    usr/share/man/man1/$name.1.gz usr/bin/$name; do
    [ -f "$root/$file" ] || fail "$name: no /$file"
  done
  # A native package: its version is the programs'.
  upstream_version=$version
  zcat "$root/usr/share/doc/$name/changelog.gz" | head -n1 | grep -qF "($version)" ||
    fail "$name: the changelog's first entry is not $version"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/$name/copyright" || fail "$name: the copyright file is not machine-readable"
  # Stripped of the compiler's version notes too.
  if readelf -S "$root/usr/bin/$name" | grep -q '\.comment'; then
    fail "$name: /usr/bin/$name has a .comment section"
  fi
  # The manual page carries the version.
  zcat "$root/usr/share/man/man1/$name.1.gz" | grep -q "\"Korvex $upstream_version\"" ||
    fail "$name.1: not of version $upstream_version"
done

# korvex-cli needs no Qt.
if dpkg-deb -f "$1" Depends | grep -qi qt; then
  fail "korvex-cli depends on Qt: $(dpkg-deb -f "$1" Depends)"
fi
dpkg-deb -f "$2" Depends | grep -q 'libqt6widgets6' || fail "korvex does not depend on Qt 6 Widgets"

cli=$root/usr/bin/korvex-cli
expect_output "korvex-cli --version" "korvex-cli (Korvex) $upstream_version" "$cli" --version
expect_output "korvex-cli --version" "License MIT" "$cli" --version
expect_output "korvex-cli --help" "Usage: korvex-cli [OPTION]... FILE..." "$cli" --help
mkdir "$work/out-dir"
expect_output "korvex-cli on the sample message" "korvex.gif" \
  "$cli" --yes -q -o "$work/out-dir" "$top/examples/sample.eml"
[ -s "$work/out-dir/korvex.gif" ] || fail "korvex-cli saved no korvex.gif"

korvex=$root/usr/bin/korvex
export QT_QPA_PLATFORM=offscreen
expect_output "korvex --version" "korvex (Korvex) $upstream_version" "$korvex" --version
expect_output "korvex --version" "License MIT" "$korvex" --version
expect_output "korvex --help" "Usage: korvex [FILE]" "$korvex" --help

# The manual pages and the desktop entry as installed.
desktop=$root/usr/share/applications/korvex.desktop
[ -f "$desktop" ] || fail "korvex: no /usr/share/applications/korvex.desktop"
bash "$here/documents_test.sh" "$root"/usr/share/man/man1/*.1.gz "$desktop" ||
  fail "the installed documents do not pass their checks"
for size in 16 32 48 64 128 256; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/korvex.png
  file -b "$icon" 2>/dev/null | grep -q "PNG image data, $size x $size," ||
    fail "korvex: no $size x $size PNG icon at /${icon#"$root"/}"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/korvex.svg
file -b "$svg" 2>/dev/null | grep -q SVG || fail "korvex: no scalable SVG icon"
grep -q '<path' "$svg" || fail "korvex: the SVG icon draws no lines"
# Offered for saved messages and mailboxes, not for every text file.
grep -qx 'MimeType=message/rfc822;application/mbox;' "$desktop" ||
  fail "korvex.desktop: $(grep MimeType "$desktop")"

if [ "$failures" -ne 0 ]; then
  echo "package install test: $failures failure(s)" >&2
  exit 1
fi
echo "package install test: korvex-cli and korvex $version unpacked and run from a scratch root"
