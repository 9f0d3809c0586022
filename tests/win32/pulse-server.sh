#!/bin/sh
# The PulseAudio server of a Windows suite run under Wine: `start DIR` starts
# a daemon with its socket DIR/native and a null sink "cast" (44100 Hz
# stereo) as the default sink, and returns once it answers; `stop DIR` stops
# that daemon by its pid and removes DIR. The daemon's output goes to
# DIR/pulseaudio.log, so that it holds no pipe of the caller open.
set -eu
cmd=$1
dir=$2
stop() {
  if [ -f "$dir/pid" ]; then
    pid=$(cat "$dir/pid")
    kill "$pid" 2>/dev/null || true
    i=0
    while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    kill -9 "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
case "$cmd" in
  start)
    stop
    mkdir -p "$dir"
    PULSE_RUNTIME_PATH="$dir" PULSE_STATE_PATH="$dir" HOME="$dir" \
      setsid pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      -L "module-null-sink sink_name=cast rate=44100 channels=2" -L module-always-sink \
      </dev/null >"$dir/pulseaudio.log" 2>&1 &
    echo $! >"$dir/pid"
    i=0
    until pactl --server="unix:$dir/native" get-default-sink >/dev/null 2>&1; do
      if [ $i -ge 100 ] || ! kill -0 "$(cat "$dir/pid")" 2>/dev/null; then
        echo "pulseaudio did not answer within 10 s:" >&2
        cat "$dir/pulseaudio.log" >&2
        stop
        exit 1
      fi
      sleep 0.1
      i=$((i + 1))
    done
    echo "pulseaudio $(cat "$dir/pid") on unix:$dir/native"
    ;;
  stop)
    stop
    ;;
  *)
    echo "usage: pulse-server.sh start|stop DIR" >&2
    exit 2
    ;;
esac
