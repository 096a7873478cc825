# Sourced by the scripts that run the desktop program on a real X server.
#
# require_tools TOOL...: exits 77 (a skip for ctest), saying which, when a
# TOOL is not installed.
require_tools() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
}

# begin_xvfb_test TOOL...: the start of such a test: require_tools TOOL...;
# makes the folder $work, and on exit kills $korvex_pid and every pid in the
# array pids and removes $work. fail MESSAGE ends the test with MESSAGE.
begin_xvfb_test() {
  require_tools "$@"
  work=$(mktemp -d)
  pids=()
  korvex_pid=""
  trap end_xvfb_test EXIT
  fail() {
    echo "FAIL: $*"
    exit 1
  }
}
end_xvfb_test() {
  [ -n "$korvex_pid" ] && kill -KILL "$korvex_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

# start_xvfb WORK [SCREEN]: starts Xvfb on a display it picks itself (so
# several can run at once), with its log in WORK/xvfb.log; sets xvfb_pid and
# exports DISPLAY. Returns 1, with the server's log on stderr, when it does
# not come up within 20 s.
start_xvfb() {
  local work=$1 screen=${2:-800x600x24} display_number
  mkfifo "$work/displayfd"
  # -noreset: a server that resets when its last client leaves refuses the
  # next one for a moment.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$work/displayfd" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  if ! read -r -t 20 display_number <"$work/displayfd"; then
    cat "$work/xvfb.log" >&2
    return 1
  fi
  export DISPLAY=":$display_number"
}

# start_openbox WORK: starts the openbox window manager on $DISPLAY, with its
# log in WORK/openbox.log; sets openbox_pid. Returns once the manager has
# named itself on the root window (that is when it frames new windows), or 1
# when it has not within 20 s.
start_openbox() {
  local work=$1
  openbox >"$work/openbox.log" 2>&1 &
  openbox_pid=$!
  for _ in $(seq 400); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.05
  done
  return 1
}

# find_window PID TITLE: prints the id of the visible window of process PID
# whose title is exactly TITLE; 1 when there is none.
find_window() {
  local pid=$1 title=$2 id
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name . 2>/dev/null); do
    [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "$title" ] && { echo "$id"; return 0; }
  done
  return 1
}
