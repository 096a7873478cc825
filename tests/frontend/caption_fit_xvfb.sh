#!/usr/bin/env bash
# The real desktop program's message boxes under a window manager (Xvfb,
# openbox with its default theme and title font, "sans" 8 bold): a box is
# wide enough that the window manager shows its caption whole, at the normal
# scale and at QT_SCALE_FACTOR=2. On a wide screen (2560 x 900) captions of
# 10 to 250 characters are whole; on a 640 x 480 one a path too wide for
# the screen loses characters of its folders and keeps its file's name.
# "Wide enough": the frame is at least as wide as the caption in the title
# font plus 100 pixels for the title bar's icon and buttons (openbox's
# default theme takes about 80).
#
# caption_fit_xvfb.sh KORVEX_BINARY TITLE_WIDTH_BINARY
set -euo pipefail
korvex=$1
title_width=$2
here=$(cd "$(dirname "$0")" && pwd)
title_bar_room=100

# shellcheck source=../../scripts/xvfb.sh
. "$here/../../scripts/xvfb.sh"
begin_xvfb_test Xvfb xdotool xprop openbox
mkdir -p "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"

# A path of $1 characters that does not exist, ending in the file name $2.
path_of() {
  local length=$1 name=$2 path=/home/anna
  while [ $((${#path} + ${#name} + 1)) -lt "$length" ]; do path+="/Mail folder"; done
  path=${path:0:$((length - ${#name} - 1))}
  [ "${path: -1}" = / ] && path=${path:0:-1}x
  echo "$path/$name"
}

# Starts the program on the missing file $2 at scale $1 and sets box to the
# id of its message box, once the window manager has framed it, with NAME
# its title and FRAME_WIDTH the width of its frame.
show_box() {
  local scale=$1 path=$2 id extents
  QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale "$korvex" "$path" >"$work/korvex.log" 2>&1 &
  korvex_pid=$!
  box=""
  for _ in $(seq 400); do
    for id in $(xdotool search --all --onlyvisible --pid "$korvex_pid" --name . 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" != Korvex ] && box=$id
    done
    [ -n "$box" ] && break
    sleep 0.05
  done
  [ -n "$box" ] || fail "no message box for a path of ${#path} characters"
  # The box is laid out once it is shown, and the frame comes after it.
  local last="" settled=0
  for _ in $(seq 200); do
    extents=$(xprop -id "$box" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= //p' | tr -d ' ')
    if [ -n "$extents" ]; then
      eval "$(xdotool getwindowgeometry --shell "$box")"
      IFS=, read -r L R _ _ <<<"$extents"
      if [ "$WIDTH,$extents" = "$last" ]; then
        settled=$((settled + 1))
        [ "$settled" -ge 4 ] && break
      else
        last="$WIDTH,$extents" settled=0
      fi
    fi
    sleep 0.05
  done
  [ -n "$extents" ] || fail "the message box got no frame"
  NAME=$(xdotool getwindowname "$box")
  FRAME_WIDTH=$((WIDTH + L + R))
}

close_box() {
  kill "$korvex_pid"
  wait "$korvex_pid" 2>/dev/null || true
  korvex_pid=""
}

# The caption $1 fits the title bar of a frame $2 pixels wide.
expect_room() {
  local shown=$1 frame=$2 what=$3 text
  text=$(printf '%s\n' "$shown" | "$title_width" sans 8)
  [ "$frame" -ge $((text + title_bar_room)) ] ||
    fail "$what: a frame of $frame pixels for a title of $text pixels leaves less than $title_bar_room for the title bar's icon and buttons"
}

start_xvfb "$work" 2560x900x24 || fail "Xvfb did not start"
pids+=("$xvfb_pid")
start_openbox "$work" || fail "openbox did not start"
pids+=("$openbox_pid")
for scale in 1 2; do
  for length in 10 23 47 80 120 180 250; do
    path=$(path_of "$length" mail.eml)
    [ "${#path}" -eq "$length" ] || fail "path_of made ${#path} characters, not $length"
    show_box "$scale" "$path"
    what="scale $scale, $length characters"
    [ "$NAME" = "$path" ] || fail "$what: titled '$NAME', not the whole path"
    expect_room "$NAME" "$FRAME_WIDTH" "$what"
    close_box
  done
  echo "ok: at scale $scale captions of 10 to 250 characters are whole, with room in the title bar"
done
kill "$openbox_pid" "$xvfb_pid"
wait "$openbox_pid" "$xvfb_pid" 2>/dev/null || true
pids=()

rm -f "$work/displayfd"
start_xvfb "$work" 640x480x24 || fail "Xvfb did not start"
pids+=("$xvfb_pid")
start_openbox "$work" || fail "openbox did not start"
pids+=("$openbox_pid")
name=holiday-pictures-from-grandma-and-grandpa.eml
for scale in 1 2; do
  for length in 120 208 400; do
    path=$(path_of "$length" "$name")
    show_box "$scale" "$path"
    what="640x480, scale $scale, $length characters"
    case "$NAME" in
      */"$name") ;;
      *) fail "$what: titled '$NAME', which lost the file's name" ;;
    esac
    [ "${NAME:0:10}" = "${path:0:10}" ] || fail "$what: titled '$NAME', which lost the path's start"
    expect_room "$NAME" "$FRAME_WIDTH" "$what"
    close_box
  done
  echo "ok: on 640x480 at scale $scale a long path keeps its file's name, with room in the title bar"
done
echo "PASS: message-box captions fit the window manager's title bar"
