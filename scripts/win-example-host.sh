#!/usr/bin/env bash
# The Windows side of scripts/example-host.sh: installs the i686 build into a
# prefix under it, builds examples/host with the same toolchain file against
# that package (find_package), and, under Wine, casts with it to a Linux
# `kelcast receiver`, started here by pid and stopped. Passes when both
# programs need no DLL that Windows does not ship and the receiver decoded
# pictures from the example host.
#   scripts/win-example-host.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR
# Wine runs in the Windows build's own prefix unless WINEPREFIX is set.
set -euo pipefail
cd "$(dirname "$0")/.."
win=${1:?usage: scripts/win-example-host.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR}
linux=${2:?usage: scripts/win-example-host.sh WINDOWS_BUILD_DIR LINUX_BUILD_DIR}
fail() { echo "Windows example host: $*" >&2; exit 1; }
receiver=$linux/tools/kelcast
[ -x "$receiver" ] || fail "no Linux kelcast in $linux/tools"
[ -f "$win/CMakeCache.txt" ] || fail "$win is not a configured build"
command -v wine >/dev/null || fail "wine is not installed"
deps=$(sed -n 's/^KEL_WIN_PREFIX:[A-Z]*=//p' "$win/CMakeCache.txt")
[ -n "$deps" ] || fail "$win was not configured with KEL_WIN_PREFIX"
win=$(cd "$win" && pwd)
export WINEARCH=${WINEARCH:-win32} WINEPREFIX=${WINEPREFIX:-$win/wineprefix} WINEDEBUG=${WINEDEBUG:--all}

work=$(mktemp -d)
receiver_pid=
cleanup() {
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2>/dev/null || true; wait "$receiver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Each program is one .exe: every DLL it imports is one of Windows' own.
system_dlls=" advapi32 bcrypt crypt32 dbghelp dinput8 gdi32 imm32 iphlpapi kernel32 msvcrt mswsock "
system_dlls+="ntdll ole32 oleaut32 secur32 setupapi shell32 shlwapi user32 userenv version winmm wldap32 ws2_32 "
# Shipped since Windows Vista or 7: the sound thread classes, Direct3D 11 and DXGI, DWM.
system_dlls+="avrt d3d11 dxgi dwmapi "
check_imports() {  # program
  local dll
  for dll in $(i686-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p'); do
    dll=$(echo "${dll%.*}" | tr '[:upper:]' '[:lower:]')
    case "$system_dlls" in *" $dll "*) ;; *) fail "$(basename "$1") needs $dll.dll, which Windows does not ship" ;; esac
  done
}

package=$win/package
rm -rf "$package"
cmake --install "$win" --prefix "$package" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
check_imports "$package/bin/kelcast.exe"
wine "$package/bin/kelcast.exe" --version | grep -q '^kelcast [0-9]' || fail "kelcast.exe --version"

# The toolchain file finds packages only inside its roots: kelcast_DIR names
# the installed package's folder.
host=$win/example-host
rm -rf "$host"
{ cmake -S examples/host -B "$host" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DKEL_WIN_PREFIX="$deps" \
    -Dkelcast_DIR="$package/lib/cmake/kelcast" && cmake --build "$host"; } >"$work/cmake.log" 2>&1 ||
  { cat "$work/cmake.log"; fail "find_package build failed"; }
program=$host/kelcast_example_host.exe
check_imports "$program"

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
# The library's log goes to stderr; it is shown when the cast fails. A
# program that cannot load exits 0 and prints nothing: its own line counts.
timeout 60 wine "$program" 127.0.0.1 "$port" 2 sim >"$work/host.out" 2>"$work/host.log" ||
  { tail -30 "$work/host.log"; tail -20 "$log"; fail "the example host did not cast"; }
cat "$work/host.out"
grep -q '^cast running after 2 s' "$work/host.out" || { tail -30 "$work/host.log"; fail "the example host did not report its cast"; }
kill -INT "$receiver_pid"  # the receiver prints what it decoded as it stops
for _ in $(seq 300); do kill -0 "$receiver_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$receiver_pid" 2>/dev/null && { tail -20 "$log"; fail "kelcast receiver did not stop on SIGINT"; }
wait "$receiver_pid" || true
receiver_pid=
grep -E '^video: ' "$log" || true
grep -qE '^video: .* [1-9][0-9]* pictures decoded' "$log" ||
  { tail -20 "$log"; fail "the receiver decoded no picture from the example host"; }
echo "Windows example host: built against the installed package and cast to a Linux receiver"
