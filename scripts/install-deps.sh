#!/usr/bin/env bash
# Installs the Debian packages of the named lists in scripts/deps/ (one
# package a line), e.g. `install-deps.sh cli` for what korvex-cli's build needs
# or `install-deps.sh cli desktop tests` for the test suite. Without a list
# name, every list is installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
if [ ${#lists[@]} -eq 0 ]; then
  for file in "$here"/deps/*.txt; do lists+=("$(basename "$file" .txt)"); done
fi
packages=()
for list in "${lists[@]}"; do
  file=$here/deps/$list.txt
  [ -f "$file" ] || { echo "install-deps.sh: no package list $file" >&2; exit 2; }
  mapfile -t -O "${#packages[@]}" packages < <(grep -v -E '^\s*(#|$)' "$file")
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
