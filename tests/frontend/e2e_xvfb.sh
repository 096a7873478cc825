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

for tool in Xvfb xdotool python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (scripts/install-deps.sh tests installs it)"
    exit 77
  fi
done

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

fail() {
  echo "FAIL: $*"
  [ -f "$work/korvex.log" ] && sed 's/^/korvex: /' "$work/korvex.log"
  exit 1
}

# shellcheck source=../../scripts/xvfb.sh
. "$here/../../scripts/xvfb.sh"
start_xvfb "$work" || fail "Xvfb did not start"

mkdir -p "$work/in dir" "$work/out" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
python3 "$here/make_message.py" "$work/in dir/mail.txt" --parts 2 --bytes 5000 --expect "$work/expect"

export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"
# A path with a space, quoted for the shell: the arguments joined by single
# spaces are the program's whole command line.
"$korvex" "$work/in dir/mail.txt" >"$work/korvex.log" 2>&1 &
korvex_pid=$!

# Waits (up to 20 s) for a visible window of korvex whose title matches $1
# and prints its id.
wait_window() {
  local id
  for _ in $(seq 200); do
    kill -0 "$korvex_pid" 2>/dev/null || fail "korvex ended early"
    id=$(xdotool search --all --onlyvisible --pid "$korvex_pid" --name "$1" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.1
  done
  fail "no window titled '$1' appeared"
}

answer_save_as() {
  local dialog
  dialog=$(wait_window '^Save As$')
  xdotool windowfocus --sync "$dialog"
  sleep 0.3
  # The file name field holds the proposal and has the focus: replace it.
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 5 "$1"
  xdotool key Return
}

answer_save_as "$work/out/first.gif"
answer_save_as "$work/out/second.gif"

for _ in $(seq 200); do
  [ -f "$work/out/second.gif" ] && break
  sleep 0.1
done
cmp "$work/expect/part1.gif" "$work/out/first.gif" || fail "first part saved wrongly"
cmp "$work/expect/part2.gif" "$work/out/second.gif" || fail "second part saved wrongly"

main=$(wait_window '^Korvex$')
xdotool windowfocus --sync "$main"
sleep 0.2
t_exit=$(date +%s%N)
xdotool key --clearmodifiers alt+f
sleep 0.3
xdotool key x

code=""
for _ in $(seq 100); do
  if ! kill -0 "$korvex_pid" 2>/dev/null; then
    set +e; wait "$korvex_pid"; code=$?; set -e
    korvex_pid=""
    break
  fi
  sleep 0.1
done
[ -n "$code" ] || fail "korvex did not end after File > Exit"
echo "korvex ended $(( ($(date +%s%N) - t_exit) / 1000000 )) ms after Alt+F"
[ "$code" -eq 0 ] || fail "exit code $code"
[ -z "$(ls -A "$work/out" | grep -v -E '^(first|second)\.gif$' || true)" ] || fail "stray files in the output folder: $(ls -A "$work/out")"
echo "PASS: two parts saved through the X server, exit code 0"
