# Sourced by scripts/test.sh: starts an X server and a sound server for the
# tests and exports what finds them. zv_stop_services ends both, and every
# process started since (test programs and whatever they left running). In a
# script, zv_start_services also makes every way out of it (its end, an error,
# SIGINT, SIGTERM, SIGHUP) call zv_stop_services; if the script is killed
# outright, the two servers die with it.
zv_services_dir=$(mktemp -d /tmp/zv-services-XXXXXX)

# Starts "$@" in the background so that it dies with this shell (SIGTERM when
# the shell ends, however it ends).
zv_start_bound() {
  if command -v setpriv >/dev/null; then
    setpriv --pdeathsig TERM "$@" &
  else
    "$@" &
  fi
}

zv_start_services() {
  # Every process started from here on carries this mark: zv_stop_services
  # finds leftovers by it, even those that left their parent.
  export ZV_TEST_SERVICES="$zv_services_dir"
  if [[ $- != *i* ]]; then
    trap zv_stop_services EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
  fi

  # X server on the first free display.
  local d display=""
  for d in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] && continue
    zv_start_bound Xvfb ":$d" -screen 0 1920x1080x24 -nolisten tcp >"$zv_services_dir/xvfb.log" 2>&1
    zv_xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$d" ] && break
      sleep 0.1
    done
    if kill -0 "$zv_xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$d" ]; then
      display=":$d"
      break
    fi
    zv_xvfb_pid=""
  done
  [ -n "$display" ] || { echo "no X server"; return 1; }
  export DISPLAY="$display"
  export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=${LP_NUM_THREADS:-8}

  # Sound server with a null sink as the default output. Clients find it
  # through PULSE_SERVER, whatever HOME each test sets.
  mkdir -p "$zv_services_dir/pulse"
  cat >"$zv_services_dir/pulse/default.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$zv_services_dir/pulse/native
load-module module-null-sink sink_name=zv_null sink_properties=device.description=zv_null
set-default-sink zv_null
PA
  XDG_RUNTIME_DIR="$zv_services_dir/pulse" HOME="$zv_services_dir" \
    zv_start_bound pulseaudio -n -F "$zv_services_dir/pulse/default.pa" --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --log-target=file:"$zv_services_dir/pulse.log"
  zv_pulse_pid=$!
  export PULSE_SERVER="unix:$zv_services_dir/pulse/native"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "no sound server"; cat "$zv_services_dir/pulse.log"; return 1; }
}

# The ids of the running processes that carry this run's mark (never this
# shell itself).
zv_marked_processes() {
  local f pid
  for f in $(grep -lzx "ZV_TEST_SERVICES=$zv_services_dir" /proc/[0-9]*/environ 2>/dev/null); do
    pid=${f#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$$" ] || [ "$pid" = "${BASHPID:-}" ] || echo "$pid"
  done
}

zv_stop_services() {
  [ -d "$zv_services_dir" ] || return 0
  local pids left _
  pids="$(zv_marked_processes) ${zv_pulse_pid:-} ${zv_xvfb_pid:-}"
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 30); do
    left=$(zv_marked_processes)
    [ -z "$left" ] && break
    sleep 0.1
  done
  # shellcheck disable=SC2086
  [ -n "$left" ] && kill -KILL $left 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$zv_services_dir"
}
