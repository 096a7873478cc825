#!/usr/bin/env bash
# Makes docs/screenshot.png: the desktop program on a real X server (Xvfb
# with the openbox window manager), its main window with the message box
# that says a message could not be opened, titled with the whole path.
#
# scripts/screenshot.sh [KORVEX_BINARY]   (default: build/frontend/korvex)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
korvex=${1:-$top/build/frontend/korvex}
out=$top/docs/screenshot.png
[ -x "$korvex" ] || { echo "screenshot.sh: $korvex: build the program first" >&2; exit 1; }
"$top/scripts/install-deps.sh" cli desktop tests screenshot

work=$(mktemp -d /tmp/korvex-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "screenshot.sh: $*" >&2
  [ -f "$work/korvex.log" ] && cat "$work/korvex.log" >&2
  exit 1
}

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
start_xvfb "$work" 800x480x24 || fail "Xvfb did not start"
pids+=("$xvfb_pid")
start_openbox "$work" || fail "openbox did not start"
pids+=("$openbox_pid")

mkdir -p "$work/home" "$work/runtime" "$work/Mail/Saved messages"
chmod 700 "$work/runtime"
# A message that is not there: the program says so in a box titled with
# its path.
input="$work/Mail/Saved messages/holiday-pictures-from-grandma.txt"

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
"$korvex" "$input" >"$work/korvex.log" 2>&1 &
korvex_pid=$!
pids+=($korvex_pid)

main="" box=""
for _ in $(seq 200); do
  main=$(find_window "$korvex_pid" Korvex || true)
  box=$(find_window "$korvex_pid" "$input" || true)
  [ -n "$main" ] && [ -n "$box" ] && break
  sleep 0.05
done
[ -n "$main" ] || fail "no main window"
[ -n "$box" ] || fail "no message box titled with the whole path"

# The box opens centred over its owner; it is moved below it for the
# picture, so that both show.
eval "$(xdotool getwindowgeometry --shell "$main")"
main_x=$X main_y=$Y main_w=$WIDTH main_h=$HEIGHT
eval "$(xdotool getwindowgeometry --shell "$box")"
box_w=$WIDTH box_h=$HEIGHT
box_x=$((main_x + main_w / 2 - box_w / 2))
box_y=$((main_y + main_h + 40))
xdotool windowmove --sync "$box" "$box_x" "$box_y"
for _ in $(seq 100); do
  eval "$(xdotool getwindowgeometry --shell "$box")"
  [ "$Y" -ge "$box_y" ] && break
  sleep 0.05
done
sleep 0.3  # let both windows finish painting after the move

# Both windows with their frames (about 24 pixels of title bar above each),
# and a margin of desktop around them.
left=$(( (box_x < main_x ? box_x : main_x) - 20 ))
right=$(( (box_x + box_w > main_x + main_w ? box_x + box_w : main_x + main_w) + 20 ))
top_edge=$((main_y - 44))
bottom=$((box_y + box_h + 20))
import -window root "$work/root.png"
mkdir -p "$(dirname "$out")"
convert "$work/root.png" -crop "$((right - left))x$((bottom - top_edge))+$left+$top_edge" +repage "$out"
echo "wrote $out"
