# Cross-compiling for 32-bit Windows with mingw-w64's POSIX-threads compilers
# (the win32-threads variant has no std::thread). The libraries built by
# scripts/win-deps.sh live in KEL_WIN_PREFIX, given on the command line or in
# the environment; try_compile runs see it through the environment.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(KEL_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${KEL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KEL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KEL_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${KEL_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${KEL_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

if(NOT KEL_WIN_PREFIX AND DEFINED ENV{KEL_WIN_PREFIX})
  set(KEL_WIN_PREFIX "$ENV{KEL_WIN_PREFIX}")
endif()
if(KEL_WIN_PREFIX)
  set(ENV{KEL_WIN_PREFIX} "${KEL_WIN_PREFIX}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KEL_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${KEL_MINGW_TRIPLE} ${KEL_WIN_PREFIX})
set(CMAKE_PREFIX_PATH ${KEL_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the cross-built .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${KEL_WIN_PREFIX}/lib/pkgconfig:${KEL_WIN_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# One self-contained .exe per program: no mingw runtime DLLs to ship beside it.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(Boost_USE_STATIC_LIBS ON)
set(Boost_USE_STATIC_RUNTIME ON)
# Static archives only (Debian's mingw zlib has an import library beside
# libz.a); set after the platform's own list, which the toolchain cannot.
set(CMAKE_USER_MAKE_RULES_OVERRIDE ${CMAKE_CURRENT_LIST_DIR}/mingw-i686-static.cmake)
