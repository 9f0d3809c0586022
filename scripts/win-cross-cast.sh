#!/usr/bin/env bash
# One cast across systems: the Windows kelcast.exe, under Wine, casts the
# simulated desktop and its tone to a Linux `kelcast receiver`, started here
# on a free port and stopped by pid; Ctrl-C ends the cast SECONDS after its
# handshake.
# Passes when the cast's summary shows pictures and sound sent and an end by
# Ctrl-C, and the receiver decoded pictures and AAC frames.
#   scripts/win-cross-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [SECONDS]
# Wine runs in the Windows build's own prefix unless WINEPREFIX is set.
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:?usage: scripts/win-cross-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [SECONDS]}
win=${2:?usage: scripts/win-cross-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [SECONDS]}
seconds=${3:-3}
receiver=$linux/tools/kelcast
caster=$win/tools/kelcast.exe
fail() { echo "cross-platform cast: $*" >&2; exit 1; }
[ -x "$receiver" ] || fail "no Linux kelcast in $linux/tools"
[ -f "$caster" ] || fail "no kelcast.exe in $win/tools"
command -v wine >/dev/null || fail "wine is not installed"
export WINEARCH=${WINEARCH:-win32} WINEPREFIX=${WINEPREFIX:-$PWD/$win/wineprefix} WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
receiver_pid=
cast_pid=
cleanup() {
  if [ -n "$cast_pid" ]; then kill -KILL "$cast_pid" 2>/dev/null || true; wait "$cast_pid" 2>/dev/null || true; fi
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2>/dev/null || true; wait "$receiver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

log=$work/receiver.log
"$receiver" receiver --port 0 --seconds 120 >"$log" 2>&1 &
receiver_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$receiver_pid" 2>/dev/null || { cat "$log"; fail "kelcast receiver ended"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$log"; fail "kelcast receiver did not start listening"; }

# Ctrl-C ends the cast (Wine turns SIGINT into the console's Ctrl-C event),
# so the Windows signal wait is tried too; --seconds only bounds a cast that
# missed it. The summary as JSON: a Windows program that cannot load exits 0
# and prints nothing.
wine "$caster" cast --platform sim --receiver "127.0.0.1:$port" --seconds $((seconds + 30)) \
     --json >"$work/cast.json" 2>"$work/cast.log" &
cast_pid=$!
# SECONDS from the handshake on: Wine's first start in a prefix takes a while.
for _ in $(seq 600); do
  grep -q 'received SDK_AVStream::DisplayModeMessage(6,2)' "$log" && break
  kill -0 "$cast_pid" 2>/dev/null || break
  sleep 0.1
done
sleep "$seconds"
kill -INT "$cast_pid" 2>/dev/null || true
for _ in $(seq 600); do kill -0 "$cast_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$cast_pid" 2>/dev/null; then
  kill -KILL "$cast_pid"; tail -30 "$work/cast.log"; fail "kelcast.exe cast did not end"
fi
status=0
wait "$cast_pid" || status=$?
cast_pid=
[ "$status" -eq 0 ] || { tail -30 "$work/cast.log"; tail -20 "$log"; fail "kelcast.exe cast exited with $status"; }
python3 - "$work/cast.json" <<'EOF' || { tail -30 "$work/cast.log"; fail "kelcast.exe sent no pictures or sound"; }
import json, sys
with open(sys.argv[1]) as f:
    sent = json.load(f)
print("kelcast.exe: %d frames pushed, video %.0f kbit/s, audio %.0f kbit/s sent"
      % (sent["frames_pushed"], sent["video_kbps_sent"], sent["audio_kbps_sent"]))
if sent["ended_by"] != "interrupted":
    sys.exit("kelcast.exe: the cast ended by %s, not by Ctrl-C" % sent["ended_by"])
sys.exit(0 if sent["frames_pushed"] > 0 and sent["video_kbps_sent"] > 0 and sent["audio_kbps_sent"] > 0 else 1)
EOF

# The receiver prints what it decoded as it stops.
kill -INT "$receiver_pid"
for _ in $(seq 300); do kill -0 "$receiver_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$receiver_pid" 2>/dev/null && { tail -20 "$log"; fail "kelcast receiver did not stop on SIGINT"; }
status=0
wait "$receiver_pid" || status=$?
receiver_pid=
[ "$status" -eq 0 ] || { tail -20 "$log"; fail "kelcast receiver exited with $status"; }
grep -E '^(video|audio): ' "$log"
grep -q 'received SDK_AVStream::DisplayModeMessage(6,2)' "$log" || { cat "$log"; fail "no casting handshake reached the receiver"; }
grep -qE '^video: .* [1-9][0-9]* pictures decoded' "$log" || { tail -20 "$log"; fail "the receiver decoded no picture"; }
grep -qE '^audio: [1-9][0-9]* AAC frames' "$log" || { tail -20 "$log"; fail "the receiver decoded no sound"; }
echo "cross-platform cast: the Linux receiver decoded what kelcast.exe sent"
