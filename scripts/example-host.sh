#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds examples/host against it
# twice (find_package, then pkg-config) and runs each build against
# `kelcast receiver` from the same prefix, started here by pid and stopped.
#   scripts/example-host.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: scripts/example-host.sh BUILD_DIR}
work=$(mktemp -d)
receiver_pid=
cleanup() {
  if [ -n "$receiver_pid" ]; then kill "$receiver_pid" 2>/dev/null || true; wait "$receiver_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "example host: $*" >&2; [ -f "$work/receiver.log" ] && tail -20 "$work/receiver.log" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
"$prefix/bin/kelcast" --version | grep -q '^kelcast [0-9]' || fail "kelcast --version"

"$prefix/bin/kelcast" receiver --port 0 >"$work/receiver.log" 2>&1 &
receiver_pid=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/receiver.log")
  [ -n "$port" ] && break
  kill -0 "$receiver_pid" 2>/dev/null || fail "kelcast receiver ended"
  sleep 0.1
done
[ -n "$port" ] || fail "kelcast receiver did not start listening"

run_host() {  # name binary
  echo "== example host ($1)"
  # The library's log goes to stderr; it is shown when the cast fails.
  timeout 60 "$2" 127.0.0.1 "$port" 2 2>"$work/host.log" || { tail -30 "$work/host.log"; fail "the $1 build did not cast"; }
}

cmake -S examples/host -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "find_package build failed"; }
run_host find_package "$work/cmake/kelcast_example_host"

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046 # the flags are words
c++ -std=c++17 -Wall -Wextra examples/host/main.cpp -o "$work/pc_host" $(pkg-config --cflags --libs kelcast) \
    -Wl,-rpath,"$prefix/lib" ||
  fail "pkg-config build failed"
run_host pkg-config "$work/pc_host"
echo "example host: both builds cast"
