#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Add a package by adding one word to PACKAGES.
set -euo pipefail

PACKAGES="cmake g++ make pkg-config clang libclang-rt-14-dev \
  libgtest-dev libgmock-dev libbenchmark-dev libgoogle-glog-dev \
  libboost-dev libboost-thread-dev libboost-regex-dev \
  libssl-dev libavcodec-dev libavformat-dev libavutil-dev libswresample-dev \
  libyuv-dev libx264-dev ffmpeg \
  libcurl4-openssl-dev libzip-dev zip nginx \
  libx11-dev libxext-dev libxcomposite-dev libxrandr-dev libxfixes-dev libxtst-dev xvfb x11-xserver-utils \
  libpulse-dev pulseaudio pulseaudio-utils libsdl2-dev libcli11-dev nlohmann-json3-dev python3"

missing=""
for p in $PACKAGES; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "installing:$missing"
$SUDO apt-get update -qq >/dev/null
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/tmp/kelcast-apt.log 2>&1 || { cat /tmp/kelcast-apt.log; exit 1; }
