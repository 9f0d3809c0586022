/*
 * Turns monitors of the simulated desktop and checks what the orientation monitor reads back.
 * GetCurOrientaion follows the desktop at the moment of the call, while HadChangeOrientaion
 * compares it with the value kept from its previous call, which GetOrientaion then returns. That
 * kept value outlives a test, so the fixture resets the desktop around each test and polls once
 * more at the end.
 */
#include "video/KelScreenOrienMonitor.h"

#include <gtest/gtest.h>

#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"

using namespace kelcast;

namespace {

using Service = IKelMediaStreamPlayService;

class KelScreenOrienMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    KelPlatform::Sim().Reset();
  }
  void TearDown() override {
    KelPlatform::Sim().Reset();
    // Must come after the Reset, or the poll would keep the turned screen of the test just
    // finished.
    KelScreenOrienMonitor::HadChangeOrientaion();  // leave the stored value unrotated
  }
};

TEST_F(KelScreenOrienMonitorTest, PrimaryRotationMapsToTheServiceValues) {
  struct Case {
    int system;  // 0, 90, 180, 270 degrees as 0..3
    Service::eOrientation expected;
    int degrees;
  } cases[] = {
      {0, Service::ORIENTATION_0, 0},
      {1, Service::ORIENTATION_90, 90},
      {2, Service::ORIENTATION_180, 180},
      {3, Service::ORIENTATION_270, 270},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(KelPlatform::Sim().RotateMonitor(0, c.system));
    EXPECT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), c.expected) << c.system;
    EXPECT_EQ(KelScreenOrienMonitor::ToDegrees(c.expected), c.degrees);
  }
  // The service numbers 90 degrees as 4 where the system has 1, so a plain cast cannot do the
  // mapping.
  EXPECT_EQ(static_cast<int>(Service::ORIENTATION_90), 4);
}

TEST_F(KelScreenOrienMonitorTest, OnlyThePrimaryDisplayCounts) {
  SimMonitorConfig second;
  second.name = L"\\\\.\\DISPLAY2";
  second.stateFlags = kDisplayAttachedToDesktop;
  second.mode = {1920, 0, 1080, 1920, 1};
  KelPlatform::Sim().AddMonitor(second);
  EXPECT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), Service::ORIENTATION_0);
}

TEST_F(KelScreenOrienMonitorTest, WithoutAnAttachedDeviceItIsNormal) {
  SimDesktop& sim = KelPlatform::Sim();
  sim.RotateMonitor(0, 2);
  // Seeing 180 first shows that the 0 below comes from the missing device, not from the starting
  // state.
  ASSERT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), Service::ORIENTATION_180);

  // Same device, detached from the desktop.
  sim.ClearMonitors();
  SimMonitorConfig detached;
  detached.stateFlags = 0;
  // If the flags were ignored, this device would give 180 again.
  detached.mode.orientation = 2;
  sim.AddMonitor(detached);
  EXPECT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), Service::ORIENTATION_0);

  sim.ClearMonitors();
  EXPECT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), Service::ORIENTATION_0);
}

TEST_F(KelScreenOrienMonitorTest, ChangeIsReportedOnceThenNotUntilTheNextTurn) {
  KelScreenOrienMonitor::HadChangeOrientaion();  // settle on the current value
  EXPECT_FALSE(KelScreenOrienMonitor::HadChangeOrientaion());

  KelPlatform::Sim().RotateMonitor(0, 1);
  EXPECT_TRUE(KelScreenOrienMonitor::HadChangeOrientaion());
  EXPECT_EQ(KelScreenOrienMonitor::GetOrientaion(), Service::ORIENTATION_90);
  EXPECT_FALSE(KelScreenOrienMonitor::HadChangeOrientaion());
  EXPECT_FALSE(KelScreenOrienMonitor::HadChangeOrientaion());

  // Turning back is a change too: the comparison is with the last polled value, 90.
  KelPlatform::Sim().RotateMonitor(0, 0);
  EXPECT_TRUE(KelScreenOrienMonitor::HadChangeOrientaion());
  EXPECT_EQ(KelScreenOrienMonitor::GetOrientaion(), Service::ORIENTATION_0);

  KelScreenOrienMonitor::SetCareOrientaion(true);
  EXPECT_TRUE(KelScreenOrienMonitor::CareOrientation());
  // TearDown does not clear this flag, so the test does.
  KelScreenOrienMonitor::SetCareOrientaion(false);
}

}  // namespace
