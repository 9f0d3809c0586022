#!/usr/bin/env bash
# Installs a build into a temporary prefix, builds examples/host against it
# twice (find_package, then pkg-config) and casts with each build to a
# `kelcast receiver` of the same prefix, started here by pid and stopped; a
# build passes when the receiver decoded pictures from it.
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
fail() { echo "example host: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }
"$prefix/bin/kelcast" --version | grep -q '^kelcast [0-9]' || fail "kelcast --version"

run_host() {  # name binary
  echo "== example host ($1)"
  local log=$work/receiver-$1.log port=
  "$prefix/bin/kelcast" receiver --port 0 >"$log" 2>&1 &
  receiver_pid=$!
  for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    kill -0 "$receiver_pid" 2>/dev/null || { cat "$log"; fail "kelcast receiver ended"; }
    sleep 0.1
  done
  [ -n "$port" ] || fail "kelcast receiver did not start listening"
  # The library's log goes to stderr; it is shown when the cast fails.
  # The simulated desktop: the step needs no display.
  timeout 60 "$2" 127.0.0.1 "$port" 2 sim 2>"$work/host.log" ||
    { tail -30 "$work/host.log"; tail -20 "$log"; fail "the $1 build did not cast"; }
  kill -INT "$receiver_pid"  # the receiver prints what it decoded as it stops
  wait "$receiver_pid" || true
  receiver_pid=
  grep -E '^video: ' "$log" || true
  grep -qE '^video: .* [1-9][0-9]* pictures decoded' "$log" ||
    { tail -20 "$log"; fail "the receiver decoded no picture from the $1 build"; }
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
