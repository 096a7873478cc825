#!/usr/bin/env bash
# The README's main command: installs what korvex-cli's build needs (cmake,
# ninja, g++, libedit-dev, libssl-dev, libxxhash-dev, pkg-config:
# scripts/deps/cli.txt), builds korvex-cli alone (no desktop program, no tests) and
# extracts the attachments of examples/sample.eml into out/. Afterwards
# `cmake --install build` installs korvex-cli and its manual page.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh cli
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DENABLE_GUI=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Extracting the attachments of examples/sample.eml into out/:"
"$build/cli/korvex-cli" --yes -o out/ examples/sample.eml
