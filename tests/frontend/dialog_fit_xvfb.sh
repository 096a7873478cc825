#!/usr/bin/env bash
# The real desktop program's Save As prompt on a real X server with a window
# manager (Xvfb 1024 x 768, openbox): at QT_SCALE_FACTOR=2 the dialog and its
# frame lie within the screen, and at the normal scale it opens centred on
# the main window. The window manager tells the frame late, or not before
# the first dialog, so this is where a wrong guess shows.
#
# dialog_fit_xvfb.sh KORVEX_BINARY
set -euo pipefail
korvex=$1
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../../scripts/xvfb.sh
. "$here/../../scripts/xvfb.sh"
begin_xvfb_test Xvfb xdotool xprop openbox python3
start_xvfb "$work" 1024x768x24 || fail "Xvfb did not start"
pids+=("$xvfb_pid")
start_openbox "$work" || fail "openbox did not start"
pids+=("$openbox_pid")

mkdir -p "$work/mail" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
python3 "$here/make_message.py" "$work/mail/mail.txt" --bytes 1000
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"

wait_window() {
  local id
  for _ in $(seq 400); do
    id=$(find_window "$korvex_pid" "$1") && { echo "$id"; return 0; }
    sleep 0.05
  done
  fail "no window titled '$1'"
}

# Sets X Y W H (the window's area) and L R T B (its frame) for window $1,
# once the window manager has framed it.
geometry_of() {
  local extents
  for _ in $(seq 200); do
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    [ -n "$extents" ] && break
    sleep 0.05
  done
  [ -n "$extents" ] || fail "window $1 got no frame"
  IFS=, read -r L R T B <<<"$extents"
  eval "$(xdotool getwindowgeometry --shell "$1")"
  H=$HEIGHT W=$WIDTH
}

# Twice the scale: the dialog would be larger than the screen.
QT_SCALE_FACTOR=2 "$korvex" "$work/mail/mail.txt" >"$work/korvex.log" 2>&1 &
korvex_pid=$!
dialog=$(wait_window "Save As")
within=""
for _ in $(seq 100); do
  geometry_of "$dialog"
  if [ $((X - L)) -ge 0 ] && [ $((Y - T)) -ge 0 ] && [ $((X + W + R)) -le 1024 ] &&
     [ $((Y + H + B)) -le 768 ]; then
    within=yes
    break
  fi
  sleep 0.05
done
[ -n "$within" ] || fail "Save As at twice the scale is ${W}x${H} at $X,$Y with a frame of $L,$R,$T,$B: off the 1024x768 screen"
echo "ok: Save As at twice the scale fits the screen (${W}x${H} at $X,$Y, frame $L,$R,$T,$B)"
kill "$korvex_pid"
wait "$korvex_pid" 2>/dev/null || true

# The normal scale: centred on the main window.
"$korvex" "$work/mail/mail.txt" >"$work/korvex.log" 2>&1 &
korvex_pid=$!
dialog=$(wait_window "Save As")
main=$(wait_window "Korvex")
centred=""
for _ in $(seq 100); do
  geometry_of "$main"
  main_cx=$((X + W / 2)) main_cy=$((Y + H / 2))
  geometry_of "$dialog"
  dx=$((X + W / 2 - main_cx)) dy=$((Y + H / 2 - main_cy))
  if [ "${dx#-}" -le 16 ] && [ "${dy#-}" -le 16 ]; then
    centred=yes
    break
  fi
  sleep 0.05
done
[ -n "$centred" ] || fail "Save As centred $dx,$dy pixels off the main window's centre"
echo "ok: Save As centred on the main window ($dx,$dy pixels off)"
echo "PASS: the Save As prompt fits the screen and opens over its owner"
