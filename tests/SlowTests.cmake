# Tests that take over 10 s in the normal or the ASan build; ctest reads this
# after the suites' lists (tests/CMakeLists.txt). A name not built here is
# passed over.
set(kel_slow_tests
  AdaptiveBitrateEndToEnd.ThrottledLinkLowersTheRateAndItRecoversAfter
  CastReconnectTest.FiftyLossesAndResumesLeaveThreadsDescriptorsAndMemoryFlat
)
foreach(test ${kel_slow_tests})
  set_tests_properties(${test} PROPERTIES LABELS slow)
endforeach()
