# kel_library(NAME DIR DEPS...): a static library of every source under src/DIR.
# Sources are globbed so that a new stage is one new file pair, nothing else.
function(kel_library name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${dir}/*.cpp ${PROJECT_SOURCE_DIR}/${dir}/*.h)
  if(NOT srcs)
    # A folder whose stages are not written yet still gives a library.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# kel_test(NAME DIR DEPS...): one GoogleTest executable of every test source under tests/DIR.
function(kel_test name dir)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${dir}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE kel_testsupport ${ARGN} GTest::gmock GTest::gtest_main)
  # Where a test finds the checked-in files it reads (__FILE__ is relative when
  # ccache rewrites paths, so it would tie the test to its working directory).
  target_compile_definitions(${name} PRIVATE KEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}/")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()

# kel_bench(NAME DEPS...): bench/NAME.cpp as a Google Benchmark executable.
function(kel_bench name)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/bench/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark benchmark::benchmark_main)
endfunction()
