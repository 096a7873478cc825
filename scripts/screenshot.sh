#!/usr/bin/env bash
# Makes docs/screenshot.png: the desktop program on a real X server (Xvfb
# with the openbox window manager), photographed while it decodes a large
# attachment.
#
# scripts/screenshot.sh [KORVEX_BINARY]   (default: build/frontend/korvex)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
korvex=${1:-$top/build/frontend/korvex}
out=$top/docs/screenshot.png
[ -x "$korvex" ] || { echo "screenshot.sh: $korvex: build the program first" >&2; exit 1; }
"$top/scripts/install-deps.sh" cli desktop tests screenshot

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work" 640x400x24
pids+=("$xvfb_pid")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# A body big enough to be photographed half done.
mkdir -p "$work/mail" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
python3 "$top/tests/frontend/make_message.py" "$work/mail/holiday.txt" --bytes $((600 << 20))

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
"$korvex" "$work/mail/holiday.txt" >"$work/korvex.log" 2>&1 &
korvex_pid=$!
pids+=($korvex_pid)

dialog=""
for _ in $(seq 200); do
  dialog=$(xdotool search --all --onlyvisible --pid "$korvex_pid" --name '^Save As$' 2>/dev/null | head -n1 || true)
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "screenshot.sh: no Save As dialog" >&2; cat "$work/korvex.log" >&2; exit 1; }
xdotool windowactivate --sync "$dialog" 2>/dev/null || xdotool windowfocus --sync "$dialog"
sleep 0.3
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$work/part1.gif"
xdotool key Return

# Wait until the bar is about a third of the way.
main=""
for _ in $(seq 300); do
  main=$(xdotool search --all --onlyvisible --pid "$korvex_pid" --name '^decoding ' 2>/dev/null | head -n1 || true)
  [ -n "$main" ] && break
  sleep 0.02
done
[ -n "$main" ] || { echo "screenshot.sh: the decode did not start" >&2; exit 1; }
# The part is written to a temporary file beside the chosen one; the
# decoded bytes are about three quarters of the text.
size=$(stat -c %s "$work/mail/holiday.txt")
target=$((size * 3 / 4 / 3))
while kill -0 "$korvex_pid" 2>/dev/null; do
  written=$(stat -c %s "$work"/.korvex-* 2>/dev/null | head -n1 || true)
  [ -n "$written" ] && [ "$written" -ge "$target" ] && break
  sleep 0.01
done

# The window with its frame, and a margin of desktop around it.
eval "$(xdotool getwindowgeometry --shell "$main")"
import -window root "$work/root.png"
mkdir -p "$(dirname "$out")"
convert "$work/root.png" -crop "$((WIDTH + 40))x$((HEIGHT + 64))+$((X - 20))+$((Y - 44))" +repage "$out"
echo "wrote $out"
