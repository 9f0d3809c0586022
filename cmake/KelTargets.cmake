# Folders that hold one real back end each (src/platform/<area>/<back end>/).
# They are never globbed into the library of the folder above them; each back
# end is its own library (kel_backend), built only when KEL_PLATFORM asks.
set(KEL_BACKEND_FOLDERS x11 pulse linux wasapi win32)
list(JOIN KEL_BACKEND_FOLDERS "|" _kel_backend_regex)
set(KEL_BACKEND_REGEX "/(${_kel_backend_regex})/")
# The real platform of a build without back ends (KEL_PLATFORM=sim) opens
# nothing. It lives with the null desktop and sound, but like a real back end
# it is a library of its own (kel_backend_file), never part of kel_platform.
set(KEL_NO_BACKEND_SOURCE src/platform/null/KelRealPlatformNone.cpp)

# kel_win_filter(LIST): keeps in LIST the bodies for the system being built
# for (Name.posix.cpp elsewhere, Name.win32.cpp on Windows, behind one header
# Name.h), and drops what cmake/KelWindows.cmake leaves out of Windows.
macro(kel_win_filter var)
  if(WIN32)
    list(FILTER ${var} EXCLUDE REGEX "\\.posix\\.cpp$")
  else()
    list(FILTER ${var} EXCLUDE REGEX "\\.win32\\.cpp$")
  endif()
  if(WIN32)
    foreach(_kel_excluded ${KEL_WIN_EXCLUDED})
      list(FILTER ${var} EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/${_kel_excluded}(/|$)")
    endforeach()
  endif()
endmacro()

# kel_library(NAME DIR DEPS...): a static library of every source under src/DIR.
# Sources are globbed so that a new stage is one new file pair, nothing else.
function(kel_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  list(FILTER srcs EXCLUDE REGEX "${KEL_BACKEND_REGEX}")
  list(REMOVE_ITEM srcs ${PROJECT_SOURCE_DIR}/${KEL_NO_BACKEND_SOURCE})
  kel_win_filter(srcs)
  if(NOT srcs)
    # A folder whose stages are not written yet still gives a library.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kel_backend(NAME FOLDER DEPS...): a static library of every source in a
# back-end folder called FOLDER anywhere under src/platform.
function(kel_backend name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/src/platform/*.cpp ${PROJECT_SOURCE_DIR}/src/platform/*.h)
  list(FILTER srcs INCLUDE REGEX "/${folder}/[^/]+$")
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kel_backend_file(NAME FILE DEPS...): a static library of one back-end source.
function(kel_backend_file name file)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/${file})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kel_test(NAME DIR DEPS...): one GoogleTest executable of every test source under tests/DIR.
function(kel_test name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  kel_win_filter(srcs)
  if(NOT srcs)
    return()
  endif()
  # Our own main: it chooses the simulated platform before any test runs.
  add_executable(${name} ${srcs} ${PROJECT_SOURCE_DIR}/tests/support/main/KelTestMain.cpp)
  target_link_libraries(${name} PRIVATE kel_testsupport ${ARGN} kel_platform GTest::gmock GTest::gtest)
  # Where a test finds the checked-in files it reads (__FILE__ is relative when
  # ccache rewrites paths, so it would tie the test to its working directory).
  target_compile_definitions(${name} PRIVATE KEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}/")
  if(WIN32)
    # Under Wine a binary that cannot load exits 0 without a word: a test
    # passes only when it says so.
    set(verdict PASS_REGULAR_EXPRESSION "\\[  PASSED  \\] 1 test" FAIL_REGULAR_EXPRESSION "\\[  FAILED  \\]")
  else()
    set(verdict "")
  endif()
  # NAME_PROPERTIES, set before kel_test, adds test properties of the suite's own.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 ${verdict} ${${name}_PROPERTIES})
endfunction()

# kel_bench(NAME DEPS...): bench/NAME.cpp as a Google Benchmark executable.
function(kel_bench name)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
