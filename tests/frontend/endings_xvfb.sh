#!/usr/bin/env bash
# The real desktop program ended from outside, on a real X server: a signal
# while a part is decoded and while its Save As prompt is open, the X server
# gone while a part is decoded, and no display at all. Each time nothing of
# the part is left in the output folder, standard error says in one line
# what happened, and the exit status is the defined one (the signal's own
# for a signal, 1 for a lost or missing display). Where the file system has
# no unnamed files (played with FAT_LIKE_CALLS, an LD_PRELOAD library), the
# part is written under a hidden name: every signal that ends the program,
# faults and a second signal during the cleanup included, removes it.
#
# endings_xvfb.sh KORVEX_BINARY FAT_LIKE_CALLS
set -euo pipefail
korvex=$1
fat_like_calls=$2
here=$(cd "$(dirname "$0")" && pwd)

# shellcheck source=../../scripts/xvfb.sh
. "$here/../../scripts/xvfb.sh"
require_tools Xvfb xdotool

work=$(mktemp -d)
xvfb_pids=()
korvex_pid=""
cleanup() {
  [ -n "$korvex_pid" ] && kill -KILL "$korvex_pid" 2>/dev/null || true
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A command that fails unexpectedly ends the test, saying which.
trap 'echo "FAIL: line $LINENO: $BASH_COMMAND"' ERR

# On stderr, so that it shows from inside $(...) too.
fail() {
  echo "FAIL: $*" >&2
  [ -f "$work/stderr" ] && sed 's/^/korvex: /' "$work/stderr" >&2
  exit 1
}

mkdir -p "$work/in" "$work/out" "$work/home" "$work/runtime"
chmod 700 "$work/runtime"
export QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home"

# A GIF part whose body (zero bytes, 400 MB of text) takes a good while to
# decode, so that the program is still in it when it is ended.
input="$work/in/big.txt"
{
  printf 'Content-Type: image/gif; name="big.gif"\nContent-Transfer-Encoding: base64\n\n'
  printf 'R0lGODdhAQABAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n'
  # yes ends by SIGPIPE when head has its lines.
  (yes AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA || true) |
    head -n 5200000
} >"$input"

# What korvex runs with: $preload is loaded into it, where set.
preload=""
start_korvex() {
  LD_PRELOAD=$preload "$korvex" "$input" >/dev/null 2>"$work/stderr" &
  korvex_pid=$!
}

# Waits (up to 30 s) for a visible window of korvex whose title matches $1.
wait_window() {
  local id
  for _ in $(seq 1500); do
    kill -0 "$korvex_pid" 2>/dev/null || fail "korvex ended before a window titled '$1'"
    id=$(xdotool search --all --onlyvisible --pid "$korvex_pid" --name "$1" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then echo "$id"; return 0; fi
    sleep 0.02
  done
  fail "no window titled '$1' appeared"
}

# Answers the Save As prompt with $1, once it has the keyboard focus, and
# waits for it to close.
answer_save_as() {
  local dialog
  dialog=$(wait_window '^Save As$')
  # The window manager-less server may refuse the focus while the dialog
  # is being mapped: ask again until it has it.
  for _ in $(seq 500); do
    [ "$(xdotool getwindowfocus 2>/dev/null || true)" = "$dialog" ] && break
    xdotool windowfocus "$dialog" 2>/dev/null || true
    sleep 0.02
  done
  # The name field holds the proposal and has the focus: replace it.
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 2 "$1"
  xdotool key Return
  for _ in $(seq 1000); do
    xdotool search --all --onlyvisible --pid "$korvex_pid" --name '^Save As$' >/dev/null 2>&1 || return 0
    sleep 0.02
  done
  fail "the Save As prompt did not take the answer"
}

# Waits (up to 60 s) for korvex to end; sets status.
wait_end() {
  status=""
  for _ in $(seq 600); do
    if ! kill -0 "$korvex_pid" 2>/dev/null; then
      set +e; wait "$korvex_pid"; status=$?; set -e
      korvex_pid=""
      return 0
    fi
    sleep 0.1
  done
  fail "korvex did not end"
}

# The decoded size of the whole part: 57 bytes a line.
full_size=$((5200001 * 57))

# Starts korvex, answers its Save As prompt and stops the process (SIGSTOP)
# in the middle of the body: its caption says so and the part's file, open
# in the output folder, is not yet complete. The process is stopped, so that
# state holds until it is continued. Tries again where the body ended first.
start_in_body() {
  local attempt fd target
  for attempt in 1 2 3; do
    start_korvex
    answer_save_as "$work/out/big.gif"
    wait_window '^decoding big\.txt$' >/dev/null
    kill -STOP "$korvex_pid"
    for fd in /proc/"$korvex_pid"/fd/*; do
      target=$(readlink "$fd" 2>/dev/null || true)
      case $target in
        "$work/out/"*)
          [ "$(stat -L -c %s "$fd")" -lt "$full_size" ] && return 0 ;;
      esac
    done
    echo "note: the body ended before korvex was stopped in it (attempt $attempt)"
    kill -KILL "$korvex_pid"
    wait "$korvex_pid" 2>/dev/null || true
    korvex_pid=""
    rm -rf "${work:?}/out" && mkdir "$work/out"
  done
  fail "korvex could not be stopped in the middle of the body"
}

# Checks the status ($1), the one line on standard error (matching $2) and
# that the output folder is empty.
expect_end() {
  [ "$status" -eq "$1" ] || fail "exit status $status, expected $1"
  grep -q -E "$2" "$work/stderr" || fail "standard error does not say '$2'"
  [ "$(grep -c '^korvex: ' "$work/stderr")" -eq 1 ] || fail "not one line of korvex's own on standard error"
  [ -z "$(ls -A "$work/out")" ] || fail "left in the output folder: $(ls -A "$work/out")"
}

# The X servers of this test take display numbers of their own, far above
# those that other tests' servers pick (the lowest free one): a server killed
# here must not pull the rug from under a new one of the same number.
next_display=$((200 + $$ % 700))
start_own_xvfb() {
  local dir=$1 tries
  for tries in $(seq 20); do
    next_display=$((next_display + 1))
    [ -e "/tmp/.X$next_display-lock" ] && continue
    mkdir -p "$dir"
    rm -f "$dir/displayfd"
    mkfifo "$dir/displayfd"
    # -noreset: several programs use one server in turn, and a server that
    # resets when the last one leaves refuses the next for a moment.
    Xvfb ":$next_display" -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset \
      3>"$dir/displayfd" 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    if read -r -t 20 _ <"$dir/displayfd"; then
      xvfb_pids+=("$xvfb_pid")
      export DISPLAY=":$next_display"
      return 0
    fi
    wait "$xvfb_pid" 2>/dev/null || true
  done
  cat "$dir/xvfb.log" >&2
  return 1
}

start_own_xvfb "$work/first" || fail "Xvfb did not start"

# A signal in the middle of the body: the part is removed, the program says
# so and ends by that signal.
for signal in TERM HUP; do
  start_in_body
  kill -s "$signal" "$korvex_pid"
  kill -CONT "$korvex_pid"
  wait_end
  expect_end $((128 + $(kill -l "$signal"))) "^korvex: ended by SIG$signal \(.*\); the part being decoded was not saved$"
  echo "ok: SIG$signal during the body"
done

# The same where the part is written under a hidden name. A fault ends the
# program at once, its part removed inside the handler; so does a second
# signal while the first is being handled (sent while the program is
# stopped, both are taken one after the other; sent apart, the second comes
# while the run is ending).
preload=$fat_like_calls
# A sanitizer build wants its runtime first; this library comes first.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
ulimit -c 0
for signal in PIPE PWR RTMIN RTMIN+3 USR1 ABRT SEGV BUS FPE ILL SYS TRAP HUP/TERM TERM,TERM; do
  start_in_body
  ls -A "$work/out" | grep -q '^\.korvex-' || fail "SIG$signal: the part is not under a hidden name"
  case $signal in
    */*) kill -s "${signal%/*}" "$korvex_pid"; kill -s "${signal#*/}" "$korvex_pid"
         kill -CONT "$korvex_pid"; last=${signal#*/} ;;
    *,*) kill -s "${signal%,*}" "$korvex_pid"; kill -CONT "$korvex_pid"
         kill -s "${signal#*,}" "$korvex_pid" 2>/dev/null || true; last=${signal#*,} ;;
    *) kill -s "$signal" "$korvex_pid"; kill -CONT "$korvex_pid"; last=$signal ;;
  esac
  wait_end
  case $signal in
    PIPE | PWR | RTMIN* | USR1) said="ended by SIG${signal/+/\\+} \(.*\)" ;;
    # Either may be the first: the threads of the program take them.
    */* | *,*)
      said="ended (at once )?by SIG(${signal%[/,]*}|$last)( \(.*\))?"
      last=$(sed -n -E 's/^korvex: ended (at once )?by SIG([A-Z]+).*/\2/p' "$work/stderr") ;;
    *) said="ended at once by SIG$last" ;;
  esac
  expect_end $((128 + $(kill -l "${last:-0}"))) "^korvex: $said; the part being decoded was not saved$"
  echo "ok: SIG$signal during the body, the part under a hidden name"
done
preload=""

# A signal while the Save As prompt is open: the prompt closes, nothing is
# written.
start_korvex
wait_window '^Save As$' >/dev/null
kill -s TERM "$korvex_pid"
wait_end
expect_end 143 "^korvex: ended by SIGTERM \(.*\)$"
echo "ok: SIGTERM at the Save As prompt"

# The X server gone in the middle of the body. Qt ends the process with
# exit() from inside its event handling, every window still alive: a leak
# checker (the sanitizer build) would list them all.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
start_own_xvfb "$work/second" || fail "the second Xvfb did not start"
start_in_body
kill "$xvfb_pid"
wait "$xvfb_pid" 2>/dev/null || true
kill -CONT "$korvex_pid"
wait_end
expect_end 1 "^korvex: the connection to the display was lost; the part being decoded was not saved$"
echo "ok: display lost during the body"

# No display at all: one plain line instead of Qt's advice to reinstall.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$korvex" "$input" >/dev/null 2>"$work/stderr" || status=$?
expect_end 1 "^korvex: no display could be opened \(DISPLAY is not set[,;)]"
[ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "more than the one line on standard error"
echo "ok: no display"
# Not even Qt's file dialog kept a note of where the user looked.
[ -z "$(ls -A "$work/home")" ] || fail "written into the home folder: $(cd "$work/home" && find . -type f)"
echo "PASS: signals, a lost display and no display end the desktop program cleanly"
