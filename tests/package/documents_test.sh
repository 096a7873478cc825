#!/usr/bin/env bash
# The documents the packages carry, checked as lintian and the desktops do:
# every manual page formats without a warning (80 columns, UTF-8), every
# desktop entry passes desktop-file-validate without a word.
#
# documents_test.sh FILE...   (NAME.1 or NAME.1.gz, NAME.desktop)
set -euo pipefail
for tool in man desktop-file-validate; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh package installs it)"
    exit 77
  fi
done
failures=0
for file in "$@"; do
  case $file in
    *.desktop) said=$(desktop-file-validate "$file" 2>&1) || said="${said:-failed}" ;;
    *) said=$(MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$file" 2>&1 >/dev/null) || said="${said:-failed}" ;;
  esac
  if [ -n "$said" ]; then
    echo "FAIL: $file: $said" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || exit 1
echo "documents: $# checked"
