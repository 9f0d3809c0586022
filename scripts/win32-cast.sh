#!/usr/bin/env bash
# The win32 platform across systems: under Wine, a scene program paints the
# whole primary screen (left half one colour, right half another) and plays a
# 1 kHz tone; kelcast.exe casts that desktop and its sound with
# `--platform win32` to a Linux `kelcast receiver`, which records it. Passes
# when the recorded picture shows both colours where they were painted and
# the recorded sound is the tone.
#   scripts/win32-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# Needs the Wine desktop's X display and sound server in DISPLAY and
# PULSE_SERVER (./run test-win starts both).
set -euo pipefail
cd "$(dirname "$0")/.."
linux=${1:?usage: scripts/win32-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}
win=${2:?usage: scripts/win32-cast.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR}
receiver=$linux/tools/kelcast
caster=$win/tools/kelcast.exe
scene=$win/tests/win32_cast_scene.exe
fail() { echo "win32 cast: $*" >&2; exit 1; }
[ -x "$receiver" ] || fail "no Linux kelcast in $linux/tools"
[ -f "$caster" ] || fail "no kelcast.exe in $win/tools"
[ -f "$scene" ] || fail "no win32_cast_scene.exe in $win/tests"
[ -n "${DISPLAY:-}" ] || fail "DISPLAY is not set: the Wine desktop needs an X display"
[ -n "${PULSE_SERVER:-}" ] || fail "PULSE_SERVER is not set: the Wine desktop needs a sound server"
export WINEARCH=${WINEARCH:-win32} WINEPREFIX=${WINEPREFIX:-$PWD/$win/wineprefix} WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
receiver_pid=
scene_pid=
cleanup() {
  if [ -n "$scene_pid" ]; then kill "$scene_pid" 2>/dev/null || true; wait "$scene_pid" 2>/dev/null || true; fi
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2>/dev/null || true; wait "$receiver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

log=$work/receiver.log
"$receiver" receiver --port 0 --seconds 120 --record "$work/cast.mp4" >"$log" 2>&1 &
receiver_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
  [ -n "$port" ] && break
  kill -0 "$receiver_pid" 2>/dev/null || { cat "$log"; fail "kelcast receiver ended"; }
  sleep 0.1
done
[ -n "$port" ] || { cat "$log"; fail "kelcast receiver did not start listening"; }

wine "$scene" 60 >"$work/scene.log" 2>&1 &
scene_pid=$!
sleep 2  # the window shown and the tone started
kill -0 "$scene_pid" 2>/dev/null || { cat "$work/scene.log"; fail "the scene program ended"; }

wine "$caster" cast --platform win32 --receiver "127.0.0.1:$port" --seconds 4 --json \
     >"$work/cast.json" 2>"$work/cast.log" || { cat "$work/cast.log"; fail "kelcast.exe cast failed"; }
kill -INT "$receiver_pid" 2>/dev/null || true
wait "$receiver_pid" 2>/dev/null || true
receiver_pid=

cat "$work/cast.json"; echo
pictures=$(sed -n 's/.*, \([0-9]*\) pictures decoded.*/\1/p' "$log" | tail -1)
aac=$(sed -n 's/^audio: \([0-9]*\) AAC frames.*/\1/p' "$log" | tail -1)
echo "receiver: ${pictures:-0} pictures decoded, ${aac:-0} AAC frames"
[ "${pictures:-0}" -gt 0 ] || { cat "$log"; fail "no picture decoded"; }
[ "${aac:-0}" -gt 0 ] || { cat "$log"; fail "no AAC frame arrived"; }

# A picture from the middle of the recording, as 64x36 RGB: the left and
# right quarters' centres must show the colours the scene painted there.
ffmpeg -v error -ss 2 -i "$work/cast.mp4" -frames:v 1 -vf scale=64:36 -f rawvideo -pix_fmt rgb24 \
  "$work/picture.rgb"
# The sound as mono 48 kHz samples.
ffmpeg -v error -i "$work/cast.mp4" -vn -ac 1 -ar 48000 -f s16le "$work/sound.pcm"
python3 - "$work/picture.rgb" "$work/sound.pcm" <<'PY'
import math, struct, sys
picture = open(sys.argv[1], 'rb').read()
def pixel(x, y):
    i = (y * 64 + x) * 3
    return tuple(picture[i:i + 3])
def near(got, want):
    return all(abs(a - b) <= 24 for a, b in zip(got, want))
left, right = pixel(16, 18), pixel(48, 18)
print("picture: left", left, "right", right)
if not near(left, (200, 40, 120)) or not near(right, (30, 160, 220)):
    sys.exit("win32 cast: the recorded picture does not show the painted scene")
pcm = open(sys.argv[2], 'rb').read()
samples = struct.unpack('<%dh' % (len(pcm) // 2), pcm)
middle = samples[len(samples) // 4: 3 * len(samples) // 4]
if len(middle) < 48000:
    sys.exit("win32 cast: less than two seconds of sound recorded")
rms = math.sqrt(sum(s * s for s in middle) / len(middle)) / 32768
# Crossings with hysteresis, so that coding noise near zero adds none.
threshold = 0.3 * rms * 32768
crossings, positive = 0, middle[0] > 0
for s in middle:
    if positive and s < -threshold or not positive and s > threshold:
        positive = not positive
        crossings += 1
hz = crossings / 2 / (len(middle) / 48000)
print("sound: %.0f Hz, level %.3f" % (hz, rms))
if rms < 0.02 or abs(hz - 1000) > 30:
    sys.exit("win32 cast: the recorded sound is not the 1 kHz tone")
PY
echo "win32 cast: the painted scene and its tone arrived"
