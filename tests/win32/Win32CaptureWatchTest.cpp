// The capturer's window watch over the Win32 window and display back ends,
// on windows the test makes: the rectangle rule, the covered test and the
// search for a second physical display, as a casting session runs them.
#include <gtest/gtest.h>

#include "Win32TestWindows.h"
#include "platform/KelPlatform.h"
#include "platform/display/win32/Win32DisplaySystem.h"
#include "platform/window/win32/Win32WindowSystem.h"
#include "support/LogCapture.h"
#include "video/KelCaptureTargetWatch.h"

using namespace kelcast;

namespace {

// The capturer's side of the watch: the target and the rectangles, with the
// window events recorded.
class WatchTarget : public IKelCaptureWatchTarget {
 public:
  HWND target = nullptr;
  RECT windowRect{};
  RECT desktopRect{};
  std::vector<int> events;

  HWND Target() const override { return target; }
  bool InPreviewMode() const override { return false; }
  bool CaptureEnded() const override { return false; }
  RECT WindowRect() override { return windowRect; }
  RECT DesktopRect() override { return desktopRect; }
  void SetWindowRect(const RECT& rect) override { windowRect = rect; }
  void ReopenWindowCapture(const RECT&) override {}
  void PauseMinimised() override {}
  void SendWindowEvent(int event, const RECT&) override { events.push_back(event); }
};

class Win32CaptureWatch : public Win32TestWindows {
 protected:
  void SetUp() override {
    Win32TestWindows::SetUp();
    KelPlatform::BackEnds backEnds;
    backEnds.windows = &windows_;
    backEnds.displays = &displays_;
    KelPlatform::Install(backEnds);
    target_.desktopRect = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
  }
  void TearDown() override {
    KelPlatform::UseSim();
    Win32TestWindows::TearDown();
  }

  Win32WindowSystem windows_;
  Win32DisplaySystem displays_;
  WatchTarget target_;
};

// Wine gives no DWM frame bounds: the rule's GetWindowRect fallback is what
// runs here, and the bounds path only on Windows.
TEST_F(Win32CaptureWatch, RectangleRuleTakesTheWindowRectCutToEvenSize_DwmBoundsUncheckedUnderWine) {
  HWND odd = MakeWindow(10, 10, 101, 51, 0x102030);
  ASSERT_TRUE(odd);
  LogCapture log;
  KelCaptureTargetWatch watch(target_);
  const RECT rect = watch.WindowRectangle(odd);
  if (windows_.DwmBoundsAvailable() == 1) {
    EXPECT_EQ(RectWidth(rect) % 2, 0);  // Windows: DWM's bounds, cut to even
    EXPECT_EQ(RectHeight(rect) % 2, 0);
    return;
  }
  EXPECT_EQ(rect, (RECT{10, 10, 110, 60}));
  EXPECT_EQ(log.Count("window rectangles come from GetWindowRect", 2), 1);
}

TEST_F(Win32CaptureWatch, CoveredByAnOverlappingWindowAboveButNotByTheBlueBorder) {
  HWND w = MakeWindow(100, 100, 400, 300, 0x335577, L"cast me");
  ASSERT_TRUE(w);
  target_.target = w;
  KelCaptureTargetWatch watch(target_);
  const RECT rect{100, 100, 500, 400};
  EXPECT_FALSE(watch.IsCovered(rect));
  EXPECT_TRUE(watch.IsCovered(RECT{1800, 100, 2000, 400}));  // partly off the screen

  HWND border = MakeWindow(90, 90, 420, 320, 0x0000FF, L"QZLToolTitle_BlueBorder",
                           WS_POPUP | WS_VISIBLE);
  ASSERT_TRUE(border);
  ::SetWindowPos(border, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(watch.IsCovered(rect));
  HWND beside = MakeWindow(500, 100, 200, 300, 0x00FF00, L"beside");
  ASSERT_TRUE(beside);
  EXPECT_FALSE(watch.IsCovered(rect));

  HWND other = MakeWindow(400, 300, 300, 300, 0xFF0000, L"other");
  ASSERT_TRUE(other);
  ::SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_TRUE(watch.IsCovered(rect));
  bool listed = false;
  for (const WindowHwndInfo& above : watch.WindowsAbove()) listed = listed || above.window == other;
  EXPECT_TRUE(listed);
  // Below the target it covers nothing.
  ::SetWindowPos(other, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_FALSE(watch.IsCovered(rect));
}

TEST_F(Win32CaptureWatch, OneDisplayIsNoExtendedScreen) {
  KelCaptureTargetWatch watch(target_);
  EXPECT_EQ(watch.FindPhysicalExtendScreen(), RECT{});
}

}  // namespace
