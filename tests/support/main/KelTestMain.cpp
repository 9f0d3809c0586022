// The main of every test binary: the tests run on the simulated platform,
// chosen explicitly, unless a test chooses otherwise.
#include <gtest/gtest.h>

#include "platform/KelPlatform.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KelPlatform::UseSim();
  return RUN_ALL_TESTS();
}
