# Sourced by the scripts that run the desktop program on a real X server.
#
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
