# Sourced by scripts/test.sh: starts an X server and a sound server for the
# tests and exports what finds them. zv_stop_services ends both.
zv_services_dir=$(mktemp -d /tmp/zv-services-XXXXXX)

zv_start_services() {
  # X server on the first free display.
  local d
  for d in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$d" ] || [ -e "/tmp/.X$d-lock" ] && continue
    Xvfb ":$d" -screen 0 1920x1080x24 -nolisten tcp >"$zv_services_dir/xvfb.log" 2>&1 &
    zv_xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$d" ] && break
      sleep 0.1
    done
    if kill -0 "$zv_xvfb_pid" 2>/dev/null && [ -e "/tmp/.X11-unix/X$d" ]; then
      export DISPLAY=":$d"
      break
    fi
  done
  [ -n "${DISPLAY:-}" ] || { echo "no X server"; return 1; }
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
    pulseaudio -n -F "$zv_services_dir/pulse/default.pa" --daemonize=no --exit-idle-time=-1 \
    --disallow-exit --use-pid-file=no --log-target=file:"$zv_services_dir/pulse.log" &
  zv_pulse_pid=$!
  export PULSE_SERVER="unix:$zv_services_dir/pulse/native"
  for _ in $(seq 1 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  pactl info >/dev/null 2>&1 || { echo "no sound server"; cat "$zv_services_dir/pulse.log"; return 1; }
}

zv_stop_services() {
  [ -n "${zv_pulse_pid:-}" ] && kill "$zv_pulse_pid" 2>/dev/null || true
  [ -n "${zv_xvfb_pid:-}" ] && kill "$zv_xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$zv_services_dir"
}
