// The Win32 display back end on the desktop the test runs on (Wine on a
// 1920x1080 X display in CI, one output), and the orientation monitor over it.
#include "platform/display/win32/Win32DisplaySystem.h"

#include <gtest/gtest.h>

#include "platform/KelPlatform.h"
#include "video/KelScreenOrienMonitor.h"

using namespace kelcast;

namespace {

TEST(Win32Displays, DevicesModesAndMonitorsOfTheDesktop) {
  Win32DisplaySystem displays;
  int width = 0;
  int height = 0;
  displays.GetPrimaryResolution(width, height);
  ASSERT_GT(width, 0);
  ASSERT_GT(height, 0);

  // The primary device is attached to the desktop, at the origin, the
  // primary screen's size, unrotated.
  KelDisplayDevice device;
  KelDisplayDevice primary;
  int attached = 0;
  uint32_t count = 0;
  for (; displays.EnumDisplayDevice(count, device); ++count) {
    if (device.stateFlags & kDisplayAttachedToDesktop) ++attached;
    if (device.stateFlags & kDisplayPrimaryDevice) primary = device;
    ASSERT_LT(count, 64u);
  }
  EXPECT_GE(attached, 1);
  ASSERT_FALSE(primary.name.empty());
  EXPECT_EQ(primary.name.rfind(L"\\\\.\\DISPLAY", 0), 0u);
  EXPECT_FALSE(displays.EnumDisplayDevice(count, device));
  KelDisplayMode mode;
  ASSERT_TRUE(displays.GetCurrentMode(primary.name, mode));
  EXPECT_EQ(mode.x, 0);
  EXPECT_EQ(mode.y, 0);
  EXPECT_EQ(mode.width, width);
  EXPECT_EQ(mode.height, height);
  EXPECT_EQ(mode.orientation, 0);
  EXPECT_FALSE(displays.GetCurrentMode(L"\\\\.\\DISPLAY99", mode));
  EXPECT_FALSE(displays.GetCurrentMode(L"", mode));
  EXPECT_EQ(displays.GetMainMonitorName(), primary.name);

  const HMONITOR main = displays.MonitorFromRect(RECT{0, 0, width, height}, false);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(displays.MonitorFromRect(RECT{10, 10, 20, 20}, false), main);
  const RECT nowhere{-100000, -100000, -99990, -99990};
  EXPECT_EQ(displays.MonitorFromRect(nowhere, false), nullptr);
  EXPECT_EQ(displays.MonitorFromRect(nowhere, true), main);
}

TEST(Win32Displays, OrientationMonitorReadsTheUnrotatedPrimary) {
  Win32DisplaySystem displays;
  KelPlatform::BackEnds backEnds;
  backEnds.displays = &displays;
  KelPlatform::Install(backEnds);
  EXPECT_EQ(KelScreenOrienMonitor::GetCurOrientaion(), IKelMediaStreamPlayService::ORIENTATION_0);
  KelPlatform::UseSim();  // puts the simulation's back ends back
}

}  // namespace
