# Read after the platform's settings (CMAKE_USER_MAKE_RULES_OVERRIDE of
# mingw-i686.cmake): find_library, and pkg-config's -l flags through it, take
# only static archives, so every program links no DLL but the system's.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
