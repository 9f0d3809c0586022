#!/usr/bin/env bash
# Builds the libraries the 32-bit Windows build links, from Debian's own source
# packages, with mingw-w64 (i686, POSIX threads), into a prefix outside the
# checkout. The prefix is named after the pinned versions and the build
# revision, so a second run with the same versions reuses it; each library has
# its own stamp, so an interrupted run resumes where it stopped. Raise
# BUILD_REVISION when a library's build options, or the compiler flags in
# cmake/mingw-i686.cmake, change.
#
#   scripts/win-deps.sh            build (or reuse) and print the prefix
#   KEL_WIN_DEPS=DIR               where prefixes, sources and logs go
#                                  (default /var/cache/kelcast-win)
#
# The only line on standard output is the prefix; progress goes to stderr.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
toolchain=$top/cmake/mingw-i686.cmake
root=${KEL_WIN_DEPS:-/var/cache/kelcast-win}
jobs=${KEL_WIN_JOBS:-$(nproc 2>/dev/null || echo 2)}

say() { echo "win-deps: $*" >&2; }

# Source packages, pinned to what bookworm and its updates ship. OpenSSL is
# pinned below the newest index entry, whose source is not on the mirror.
SOURCES="x264=2:0.164.3095+gitbaee400-3 ffmpeg=7:5.1.9-0+deb12u1
  libyuv=0.0~git20230123.b2528b0-1 openssl=3.0.17-1~deb12u2
  curl=7.88.1-10+deb12u15 libzip=1.7.3-1 google-glog=0.6.0-2
  googletest=1.12.1-0.2 benchmark=1.7.1-1 libsdl2=2.26.5+dfsg-1
  boost1.74=1.74.0+ds1-21 cli11=2.1.2+ds-1 nlohmann-json3=3.11.2-2"
BUILD_REVISION=1

key=$(echo "$SOURCES $BUILD_REVISION" | sha256sum | cut -c1-12)
prefix=$root/prefix-$key
work=$root/work-$key
logs=$root/logs-$key
srcs=$root/src
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

TRIPLE=i686-w64-mingw32
CC=$TRIPLE-gcc-posix
CXX=$TRIPLE-g++-posix

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"

install_tools() {
  local need="" p
  for p in g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix libz-mingw-w64-dev nasm bison dpkg-dev cmake make pkg-config xz-utils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need="$need $p"
  done
  [ -z "$need" ] && return 0
  say "installing:$need"
  $SUDO apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $need >"$logs/apt.log" 2>&1 ||
    { cat "$logs/apt.log" >&2; exit 1; }
}

# apt-get source needs a deb-src entry; it is added for this download only.
fetch_sources() {
  local missing="" s name version
  for s in $SOURCES; do
    name=${s%%=*}; version=${s#*=}; version=${version#*:}
    ls "$srcs/${name}_${version}.dsc" >/dev/null 2>&1 || missing="$missing $s"
  done
  [ -z "$missing" ] && return 0
  local list=/etc/apt/sources.list.d/kelcast-win-src.sources
  say "fetching sources:$missing"
  $SUDO tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  trap '$SUDO rm -f "$list"; $SUDO apt-get update -qq >/dev/null 2>&1 || true' EXIT
  $SUDO apt-get update -qq >/dev/null
  (cd "$srcs" && for s in $missing; do apt-get source --download-only -qq "$s" >>"$logs/fetch.log" 2>&1 ||
     { cat "$logs/fetch.log" >&2; exit 1; }; done)
  $SUDO rm -f "$list"
  $SUDO apt-get update -qq >/dev/null 2>&1 || true
  trap - EXIT
}

# Unpacks NAME's Debian source (patches applied) and prints its folder.
unpack() {
  local name=$1 s version dir
  for s in $SOURCES; do [ "${s%%=*}" = "$name" ] && version=${s#*=}; done
  version=${version#*:}
  dir=$work/$name
  rm -rf "$dir"
  dpkg-source --no-check -x "$srcs/${name}_${version}.dsc" "$dir" >"$logs/$name.unpack.log" 2>&1 ||
    { cat "$logs/$name.unpack.log" >&2; exit 1; }
  echo "$dir"
}

cmake_lib() {  # name, source subfolder ("" for top), cmake args...
  local name=$1 sub=$2; shift 2
  local dir; dir=$(unpack "$name")
  cmake -S "$dir/$sub" -B "$dir/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKEL_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$dir/_build" -j"$jobs"
  cmake --install "$dir/_build"
}

build_x264() {
  local dir; dir=$(unpack x264)
  (cd "$dir" && ./configure --host=$TRIPLE --cross-prefix=$TRIPLE- --prefix="$prefix" \
     --enable-static --disable-cli --disable-opencl --disable-lavf --disable-swscale --disable-ffms --disable-gpac --disable-lsmash \
   && make -j"$jobs" && make install)
}

# Only what the library, its tools and its tests use: H.264 and AAC decoding,
# AAC and PNG encoding, the MP4 muxer and demuxer, the parsers, libswresample.
build_ffmpeg() {
  local dir; dir=$(unpack ffmpeg)
  (cd "$dir" && ./configure --prefix="$prefix" --enable-cross-compile --arch=x86 --target-os=mingw32 \
     --cross-prefix=$TRIPLE- --cc=$CC --cxx=$CXX --pkg-config=pkg-config --pkg-config-flags=--static \
     --enable-static --disable-shared --disable-programs --disable-doc --disable-autodetect --disable-network \
     --disable-everything --enable-zlib --enable-w32threads \
     --enable-decoder=h264,aac,png --enable-encoder=aac,png --enable-parser=h264,aac,png \
     --enable-muxer=mp4,mov,h264,adts --enable-demuxer=mov,h264,aac --enable-protocol=file,pipe \
     --enable-bsf=h264_mp4toannexb,aac_adtstoasc,extract_extradata \
     --disable-avdevice --disable-avfilter --disable-swscale --disable-postproc \
   && make -j"$jobs" && make install)
}

build_openssl() {
  local dir; dir=$(unpack openssl)
  (cd "$dir" && ./Configure mingw no-asm no-shared no-tests --cross-compile-prefix=$TRIPLE- \
     --prefix="$prefix" --libdir=lib CC=gcc-posix CXX=g++-posix \
   && make -j"$jobs" build_libs && make install_dev)
}

# Debian's boost source carries no generated parser for b2: bison makes it.
build_boost() {
  local dir; dir=$(unpack boost1.74)
  (cd "$dir/tools/build" && bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)
  (cd "$dir" && ./bootstrap.sh --with-libraries=thread,regex,system,chrono,date_time,atomic >"$logs/boost.bootstrap.log" 2>&1 \
   && echo "using gcc : mingw : $CXX ;" >user-config.jam \
   && ./b2 -j"$jobs" --user-config=user-config.jam --prefix="$prefix" toolset=gcc-mingw target-os=windows \
        address-model=32 architecture=x86 threading=multi threadapi=win32 link=static runtime-link=static \
        variant=release --layout=system --with-thread --with-regex --with-system --with-chrono \
        --with-date_time --with-atomic install)
}

# libyuv's install rule expects a tool without the .exe suffix: take the
# static library and the headers only.
build_libyuv() {
  local dir; dir=$(unpack libyuv)
  cmake -S "$dir" -B "$dir/_build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKEL_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
  cmake --build "$dir/_build" -j"$jobs" --target yuv
  mkdir -p "$prefix/include" "$prefix/lib"
  cp -r "$dir/include/libyuv" "$dir/include/libyuv.h" "$prefix/include/"
  cp "$dir/_build/libyuv.a" "$prefix/lib/"
}
build_curl() {
  cmake_lib curl "" -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DCURL_ZLIB=ON \
    -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DENABLE_MANUAL=OFF \
    -DCURL_USE_LIBPSL=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF
}
build_libzip() {
  cmake_lib libzip "" -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
}
build_glog() { cmake_lib google-glog "" -DWITH_GFLAGS=OFF -DWITH_UNWIND=OFF -DWITH_GTEST=OFF -DWITH_PKGCONFIG=ON; }
build_googletest() { cmake_lib googletest "" -Dgtest_disable_pthreads=OFF; }
build_benchmark() {
  cmake_lib benchmark "" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DGIT_VERSION=1.7.1
}
build_sdl2() { cmake_lib libsdl2 "" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF; }
build_cli11() { cmake_lib cli11 "" -DCLI11_BUILD_TESTS=OFF -DCLI11_BUILD_EXAMPLES=OFF -DCLI11_BUILD_DOCS=OFF; }
build_json() { cmake_lib nlohmann-json3 "" -DJSON_BuildTests=OFF; }

step() {  # name, function: runs it once per prefix
  local name=$1 fn=$2
  [ -f "$prefix/.stamps/$name" ] && return 0
  say "building $name (log $logs/$name.log)"
  local t0=$SECONDS
  if ! "$fn" >"$logs/$name.log" 2>&1; then
    tail -40 "$logs/$name.log" >&2
    say "$name failed"
    exit 1
  fi
  touch "$prefix/.stamps/$name"
  say "$name done in $((SECONDS - t0)) s"
}

mkdir -p "$root" "$srcs" "$work" "$logs" "$prefix/.stamps"
install_tools
fetch_sources
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH=""
t_all=$SECONDS

step x264 build_x264
step ffmpeg build_ffmpeg
step openssl build_openssl
step libyuv build_libyuv
step curl build_curl
step libzip build_libzip
step glog build_glog
step googletest build_googletest
step benchmark build_benchmark
step sdl2 build_sdl2
step cli11 build_cli11
step json build_json
step boost build_boost

touch "$prefix/.complete"
say "all built in $((SECONDS - t_all)) s, $(du -sh "$prefix" | cut -f1) in $prefix"
rm -rf "$work"
echo "$prefix"
