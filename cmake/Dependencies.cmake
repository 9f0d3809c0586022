find_package(PkgConfig REQUIRED)
if(WIN32)
  # The cross-built dependencies are static archives: pkg-config's private
  # libraries (ws2_32, bcrypt, ...) belong on every link line. OpenSSL's
  # static libraries need Winsock and the crypto API.
  set(PKG_CONFIG_ARGN --static)
  set(OPENSSL_USE_STATIC_LIBS TRUE)
  set(OPENSSL_ROOT_DIR ${KEL_WIN_PREFIX})
endif()
find_package(Threads REQUIRED)
find_package(glog CONFIG REQUIRED)
find_package(Boost CONFIG REQUIRED COMPONENTS thread regex)
find_package(OpenSSL REQUIRED)

pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavcodec libavformat libavutil libswresample)
# One target per FFmpeg library, so that each layer links only what it uses.
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec libavutil)
pkg_check_modules(SWRESAMPLE REQUIRED IMPORTED_TARGET libswresample libavutil)
pkg_check_modules(X264 REQUIRED IMPORTED_TARGET x264)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
find_package(CURL REQUIRED)
# The Linux back ends' libraries; Windows has its own.
if(NOT WIN32)
  pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse-simple libpulse)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
  find_package(X11 REQUIRED)
endif()
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json CONFIG REQUIRED)

find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(kel_libyuv INTERFACE IMPORTED)
target_include_directories(kel_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(kel_libyuv INTERFACE ${LIBYUV_LIBRARY})

if(NOT KEL_FUZZ)
  find_package(GTest CONFIG REQUIRED)
  if(KEL_BENCH)
    find_package(benchmark CONFIG REQUIRED)
  endif()
endif()
