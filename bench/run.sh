#!/usr/bin/env bash
# Builds korvex in Release with the benchmarks, installs the peer tools from
# Debian, and prints the comparison table, the engine's own timings, (when
# Qt, Xvfb and xdotool are there) the desktop program against korvex-cli, and
# many small messages against the floor of their system calls.
#   bench/run.sh [compare.py options...]   e.g. bench/run.sh --sizes 256 --huge ''
# BUILD_DIR (default build-bench) is where it builds; the inputs and outputs
# go to /dev/shm, and the 256 MiB message is timed a second time with its
# outputs in DISK_DIR (default BUILD_DIR/disk-out), meant to be on a disk.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build-bench}

peers=(coreutils openssl mpack ripmime uudeview time python3)
missing=()
for package in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

jobs=$(nproc)
((jobs > 8)) && jobs=8
# The desktop program only where Qt 6 is installed.
gui=OFF
targets=(korvex-cli engine_bench measure_run file_floor)
if dpkg-query -W -f='${Status}' qt6-base-dev 2>/dev/null | grep -q "ok installed"; then
  gui=ON
  targets+=(korvex)
fi
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_BENCHMARKS=ON \
  -DENABLE_GUI=$gui >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

echo "== korvex-cli against peer tools"
disk=${DISK_DIR:-$build/disk-out}
mkdir -p "$disk"
python3 "$top/bench/compare.py" --korvex-cli "$build/cli/korvex-cli" \
  --measure-run "$build/bench/measure_run" --disk "$disk" "$@"

echo
echo "== engine alone: no-op host, and pumps that poll a clock as the desktop does"
"$build/bench/engine_bench" --dir /dev/shm --repeat 5 --sizes 1,16,256
echo
echo "== the decode kernel alone, each variant this processor runs (body in memory, host calls made)"
for variant in avx512vbmi avx2 ssse3 portable; do
  "$build/bench/engine_bench" --repeat 31 --sizes 1,256 --only kernel --variant "$variant" || true
done

if [ -x "$build/frontend/korvex" ]; then
  echo
  echo "== desktop program against korvex-cli (pumping every 100 characters)"
  "$top/bench/desktop_time.sh" "$build/frontend/korvex" "$build/cli/korvex-cli" \
    "$build/bench/measure_run" 256 9
fi

echo
echo "== many small messages, one process and 15, against the floor of their system calls"
python3 "$top/bench/many_parts.py" --korvex-cli "$build/cli/korvex-cli" \
  --file-floor "$build/bench/file_floor" --count 10000
