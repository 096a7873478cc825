#!/usr/bin/env bash
# The README's main command: installs what is needed, builds korvex-cli and
# extracts the attachments of examples/sample.eml into out/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target korvex-cli -j"$(nproc)"
echo "Extracting the attachments of examples/sample.eml into out/:"
"$build/cli/korvex-cli" --yes -o out/ examples/sample.eml
