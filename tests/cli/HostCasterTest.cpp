// The host side of the kelcast verbs against the receiver emulator's casting
// side: refusals reach the caller, and a cast ends when the receiver closes
// or releases it.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/KelPlatform.h"
#include "tools/cli/HostCaster.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

bool EndsWithin(const HostCaster& caster, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!caster.Ended()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class HostCasterTest : public testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    casting.SetDisplay(640, 360, 40);
    ASSERT_TRUE(casting.Attach());
    ASSERT_TRUE(receiver.Listen());
  }

  ReceiverEmulator receiver;
  CastingPeer casting{receiver};
};

TEST_F(HostCasterTest, RefusalReachesTheCaller) {
  casting.SetStartAnswer(-101, 70);
  HostCaster caster;
  ASSERT_TRUE(caster.Connect("127.0.0.1", receiver.Port()));
  std::string error;
  EXPECT_FALSE(caster.Start(5000, &error));
  EXPECT_EQ(error, "the receiver refused the cast (-101)");
  EXPECT_EQ(caster.Totals().pushed, 0u);
}

// One cast per test (ctest runs each in a process of its own): a chain
// rebuilt in the same process races the capture thread's start with the
// capturer's set-up, which is the service's to settle, not this test's.
void CastUntilTheReceiverEndsIt(ReceiverEmulator& receiver, const std::function<bool()>& end) {
  HostCaster caster;
  ASSERT_TRUE(caster.Connect("127.0.0.1", receiver.Port()));
  std::string error;
  ASSERT_TRUE(caster.Start(5000, &error)) << error;
  ASSERT_TRUE(receiver.Video()->WaitForFrames(3, 10000));
  EXPECT_FALSE(caster.Ended());
  EXPECT_GT(caster.Totals().pushed, 0u);
  ASSERT_TRUE(end());
  EXPECT_TRUE(EndsWithin(caster, 5000));
  caster.Stop();
}

TEST_F(HostCasterTest, ReceiverCloseEndsTheCast) {
  CastUntilTheReceiverEndsIt(receiver, [this] { return casting.SendClose(4); });
}

TEST_F(HostCasterTest, ReceiverReleaseEndsTheCast) {
  CastUntilTheReceiverEndsIt(receiver, [this] { return casting.SendRelease(); });
}

}  // namespace
