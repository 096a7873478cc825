#!/usr/bin/env bash
# End-to-end run of the real desktop program on an X server: korvex is
# started with a two-part message on its command line, both Save As
# prompts are answered with keystrokes through the server, and the saved
# files and the exit code after File > Exit are checked.
#
# e2e_xvfb.sh KORVEX_BINARY
set -euo pipefail
korvex=$1
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../../scripts/xvfb.sh
. "$here/../../scripts/xvfb.sh"
require_tools Xvfb xdotool python3

work=$(mktemp -d)
xvfb_pid=""
korvex_pid=""
cleanup() {
  [ -n "$korvex_pid" ] && kill "$korvex_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# On stderr, so that it shows from inside $(...) too.
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/korvex.log" ] && sed 's/^/korvex: /' "$work/korvex.log" >&2
  exit 1
}

start_xvfb "$work" || fail "Xvfb did not start"

mkdir -p "$work/in dir" "$work/out" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
python3 "$here/make_message.py" "$work/in dir/mail.txt" --parts 2 --bytes 5000 --expect "$work/expect"

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
# A path with a space, quoted for the shell: the arguments joined by single
# spaces are the program's whole command line.
"$korvex" "$work/in dir/mail.txt" >"$work/korvex.log" 2>&1 &
korvex_pid=$!

# Every wait below is for a condition, with a deadline: a window shown, a
# file written, the program gone. Nothing waits for a length of time.

ended() { ! kill -0 "$korvex_pid" 2>/dev/null; }

# Polls `$@` every 50 ms until it succeeds, for up to 20 s; fails after
# that, or as soon as korvex has ended (unless that is what is waited for).
wait_until() {
  local _
  for _ in $(seq 400); do
    "$@" && return 0
    if [ "$1" != ended ] && ended; then
      echo "korvex ended early" >&2
      return 1
    fi
    sleep 0.05
  done
  return 1
}

# Prints the id of a visible window of korvex whose title matches $1, other
# than $2 (the one answered before, which may not be unmapped yet).
visible_window() {
  xdotool search --all --onlyvisible --pid "$korvex_pid" --name "$1" 2>/dev/null | grep -v -x -F "${2:-none}" | head -n1 | grep .
}

# Gives such a window the input focus and prints its id. Succeeds once the
# server reports the focus there: the key events sent next reach the window
# after its focus-in event. A window can be unmapped again between the
# search and the focus (the server then refuses the focus): that is no
# success, and the next poll looks again.
focused_window() {
  local id
  id=$(visible_window "$@") || return 1
  timeout 5 xdotool windowfocus --sync "$id" 2>/dev/null || return 1
  echo "$id"
}

# Waits for such a window with the input focus and prints its id.
wait_window() {
  wait_until focused_window "$@" || fail "no window titled '$1' took the focus"
}

saved() { [ -f "$1" ]; }

# Answers the Save As prompt other than $2 with the path $1; prints the id of
# the dialog answered.
answer_save_as() {
  local dialog
  dialog=$(wait_window '^Save As$' "${2:-}") || exit 1
  # The file name field holds the proposal and has the focus: replace it.
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
  echo "$dialog"
}

first=$(answer_save_as "$work/out/first.gif")
wait_until saved "$work/out/first.gif" || fail "the first part was not saved"
answer_save_as "$work/out/second.gif" "$first" >/dev/null
wait_until saved "$work/out/second.gif" || fail "the second part was not saved"
cmp "$work/expect/part1.gif" "$work/out/first.gif" || fail "first part saved wrongly"
cmp "$work/expect/part2.gif" "$work/out/second.gif" || fail "second part saved wrongly"

wait_window '^Korvex$' >/dev/null
t_exit=$(date +%s%N)
xdotool key --clearmodifiers alt+f
# The File menu is a window of its own, titled with the program's name.
wait_until visible_window '^korvex$' >/dev/null || fail "Alt+F opened no menu"
xdotool key x

wait_until ended || fail "korvex did not end after File > Exit"
set +e; wait "$korvex_pid"; code=$?; set -e
korvex_pid=""
echo "korvex ended $(( ($(date +%s%N) - t_exit) / 1000000 )) ms after Alt+F"
[ "$code" -eq 0 ] || fail "exit code $code"
[ -z "$(ls -A "$work/out" | grep -v -E '^(first|second)\.gif$' || true)" ] || fail "stray files in the output folder: $(ls -A "$work/out")"
# The program keeps no settings: not even Qt's file dialog keeps a note of
# where the user looked.
[ -z "$(ls -A "$work/home")" ] || fail "written into the home folder: $(cd "$work/home" && find . -type f)"
echo "PASS: two parts saved through the X server, exit code 0"
