#!/usr/bin/env bash
# Times the desktop program against korvex-cli on the same message: the
# desktop's pump every 100 body characters must not cost it more than 1.1x.
#
# desktop_time.sh KORVEX KORVEX_CLI MEASURE_RUN [SIZE_MIB] [RUNS]
#
# korvex runs on an X server (Xvfb) with the message on its command line; its
# Save As prompt is answered with keystrokes, and two times are taken: from
# the Return that closes the prompt, and from the moment the part's output
# is opened (the body starts), until the decoded file appears under its name
# (the engine names it only when the part is complete). korvex-cli runs as a
# whole process, with --classic (the desktop's rules). The two take turns;
# medians of RUNS (default 5) each.
set -euo pipefail
korvex=$1
korvex_cli=$2
measure_run=$3
size=${4:-256}
runs=${5:-5}
here=$(cd "$(dirname "$0")" && pwd)

for tool in Xvfb xdotool python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 0
  fi
done

work=$(mktemp -d /dev/shm/korvex-desktop-XXXXXX)
xvfb_pid=""
korvex_pid=""
cleanup() {
  [ -n "$korvex_pid" ] && kill "$korvex_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=../scripts/xvfb.sh
. "$here/../scripts/xvfb.sh"
start_xvfb "$work"
export QT_QPA_PLATFORM=xcb
mkdir -p "$work/home" "$work/runtime" "$work/out"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"

message=$(python3 -c "
import sys
sys.path.insert(0, '$here')
import compare
print(compare.make_single('$work', $size).message)")
rm -f "$work"/*.b64

wait_window() {
  local id
  for _ in $(seq 400); do
    id=$(xdotool search --all --onlyvisible --pid "$korvex_pid" --name "$1" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.05
  done
  echo "no window titled '$1' appeared" >&2
  return 1
}

# The two take turns, so that a change in the machine's load falls on both.
desktop=()
body=()
cli=()
for _ in $(seq "$runs"); do
  rm -rf "$work/out" && mkdir "$work/out"
  "$korvex" "$message" >"$work/korvex.log" 2>&1 &
  korvex_pid=$!
  dialog=$(wait_window '^Save As$')
  xdotool windowfocus --sync "$dialog"
  sleep 0.3
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$work/out/photo.jpg"
  start=$(date +%s%N)
  xdotool key Return
  # The part's output (an unnamed file in the folder, and the folder
  # itself) is opened when the body starts: it shows among the program's
  # descriptors before it has a name.
  while ! ls -l "/proc/$korvex_pid/fd" 2>/dev/null | grep -q -- "-> $work/out"; do sleep 0.001; done
  opened=$(date +%s%N)
  while [ ! -e "$work/out/photo.jpg" ]; do sleep 0.001; done
  end=$(date +%s%N)
  desktop+=("$(( (end - start) / 1000 ))")
  body+=("$(( (end - opened) / 1000 ))")
  kill "$korvex_pid" 2>/dev/null || true
  wait "$korvex_pid" 2>/dev/null || true
  korvex_pid=""

  rm -rf "$work/out" && mkdir "$work/out"
  # The desktop program keeps the classic rules: korvex-cli does the same work
  # with --classic.
  seconds=$("$measure_run" "$korvex_cli" --classic --yes -o "$work/out" "$message" 2>&1 >/dev/null | tail -n1 | cut -d' ' -f1)
  cli+=("$(python3 -c "print(round($seconds * 1e6))")")
done

echo "runs (us): desktop ${desktop[*]}; body ${body[*]}; cli ${cli[*]}"
python3 - "$size" "${desktop[*]}" "${body[*]}" "${cli[*]}" <<'EOF'
import statistics, sys
size = int(sys.argv[1]) * (1 << 20)
desktop, body, cli = (statistics.median(int(x) for x in arg.split()) / 1e6 for arg in sys.argv[2:5])
print("message %d MiB: korvex-cli whole process %.3f s (%.0f MB/s)" % (size >> 20, cli, size / cli / 1e6))
print("  korvex, Return in Save As to the saved file: %.3f s (%.0f MB/s), %.2fx korvex-cli"
      % (desktop, size / desktop / 1e6, desktop / cli))
print("  korvex, output opened to the saved file:     %.3f s (%.0f MB/s), %.2fx korvex-cli"
      % (body, size / body / 1e6, body / cli))
EOF
