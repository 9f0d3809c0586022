// The main of every test binary: the tests run on the simulated platform,
// chosen explicitly, unless a test chooses otherwise.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/KelPlatform.h"
#include "support/StartedThreads.h"

using namespace kelcast;

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KelPlatform::UseSim();
  const int result = RUN_ALL_TESTS();
  // Threads GoogleTest started during the run must be past their start-up
  // before the process ends (support/StartedThreads.h).
  if (!StartedThreads::WaitUntilStarted(10000)) {
    std::fprintf(stderr, "threads were still starting when the tests ended\n");
  }
  return result;
}
