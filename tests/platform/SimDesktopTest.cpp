/*
 * Exercises the simulated desktop behind the platform interfaces: windows, monitors, rendered
 * pictures, processes and input. Tests script the state through SimDesktop and mostly read it back
 * through the Windows, Displays, Screen and Processes interfaces of KelPlatform. The simulator is
 * shared by all tests here, so the fixture selects it and then resets it before each one. The
 * expected numbers rest on the state after that reset, with one primary monitor of 1920 x 1080 at
 * the origin. Pictures are tightly packed rows of four bytes per pixel, which PixelAt reads back
 * as one 32-bit value.
 */
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/KelPlatform.h"
#include "platform/window/KelPPTHelper.h"

using namespace kelcast;

namespace {

constexpr uint32_t kRed = 0xFFFF0000;    // B,G,R,A = 00,00,FF,FF
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;

uint32_t PixelAt(const std::vector<uint8_t>& px, int width, int x, int y) {
  uint32_t v;
  // Rows have no padding, so at width 400 pixel (100, 100) starts at byte (100 * 400 + 100) * 4 =
  // 160400. The size_t cast keeps the product out of int range limits, and memcpy avoids a
  // misaligned read.
  std::memcpy(&v, px.data() + (size_t(y) * width + x) * 4, 4);
  return v;
}

SimWindowConfig WindowAt(RECT r, uint32_t colour, const wchar_t* cls = L"App", HWND parent = 0) {
  SimWindowConfig s;
  s.rect = r;
  s.colour = colour;
  s.className = cls;
  s.parent = parent;
  return s;
}

class SimDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    sim().Reset();
  }
  SimDesktop& sim() { return KelPlatform::Sim(); }
};

TEST_F(SimDesktopTest, WindowQueriesFollowTheScript) {
  SimWindowConfig s = WindowAt({10, 20, 110, 220}, kRed, L"Notepad");
  s.title = L"notes";
  // The inset shrinks the extended frame on three sides: left 10 + 7 = 17, right 110 - 7 = 103,
  // bottom 220 - 7 = 213. The top stays at 20.
  s.frameInset = 7;
  // The owner is added first because its handle has to be in the configuration when the second
  // window is added.
  const HWND owner = sim().AddWindow(WindowAt({0, 0, 5, 5}, kBlue));
  s.owner = owner;
  const HWND w = sim().AddWindow(s);
  IWindowSystem& ws = KelPlatform::Windows();

  EXPECT_TRUE(ws.IsWindow(w));
  EXPECT_TRUE(ws.IsWindowVisible(w));
  EXPECT_FALSE(ws.IsIconic(w));
  EXPECT_EQ(ws.GetClassName(w), L"Notepad");
  EXPECT_EQ(ws.GetWindowText(w), L"notes");
  EXPECT_EQ(ws.GetOwner(w), owner);
  RECT r{};
  ASSERT_TRUE(ws.GetWindowRect(w, r));
  EXPECT_EQ(r, (RECT{10, 20, 110, 220}));
  ASSERT_TRUE(ws.GetExtendedFrameBounds(w, r));
  EXPECT_EQ(r, (RECT{17, 20, 103, 213}));  // invisible borders left, right, bottom

  // Minimised and maximised are separate flags, and both can be set at once.
  sim().SetIconic(w, true);
  sim().SetZoomed(w, true);
  EXPECT_TRUE(ws.IsIconic(w));
  EXPECT_TRUE(ws.IsZoomed(w));

  // The desktop window spans the primary monitor.
  ASSERT_TRUE(ws.GetWindowRect(ws.GetDesktopWindow(), r));
  EXPECT_EQ(r, (RECT{0, 0, 1920, 1080}));

  // The stale handle must fail softly afterwards: queries return false or an empty string.
  sim().DestroyWindow(w);
  EXPECT_FALSE(ws.IsWindow(w));
  EXPECT_FALSE(ws.GetWindowRect(w, r));
  EXPECT_FALSE(ws.GetExtendedFrameBounds(w, r));
  EXPECT_EQ(ws.GetClassName(w), L"");
}

TEST_F(SimDesktopTest, ZOrderEnumerationAndHitTesting) {
  const HWND bottom = sim().AddWindow(WindowAt({0, 0, 400, 400}, kRed));
  // A new window goes on top of the earlier ones, so this one covers the middle of the first.
  const HWND top = sim().AddWindow(WindowAt({100, 100, 300, 300}, kGreen));
  const HWND child = sim().AddWindow(WindowAt({10, 10, 50, 50}, kBlue, L"Child", bottom));
  IWindowSystem& ws = KelPlatform::Windows();

  // The list runs from the topmost window down and leaves out the child.
  EXPECT_EQ(ws.EnumTopLevelWindows(), (std::vector<HWND>{top, bottom}));
  EXPECT_EQ(ws.GetParent(child), bottom);
  // This point lies in both top-level windows and the upper one wins. The next two points lie
  // outside it and reach the child and the bottom window.
  EXPECT_EQ(ws.WindowFromPoint({150, 150}), top);
  EXPECT_EQ(ws.WindowFromPoint({20, 20}), child);
  EXPECT_EQ(ws.WindowFromPoint({350, 50}), bottom);
  // Where no window is hit, the desktop window is the answer, not a null handle.
  EXPECT_EQ(ws.WindowFromPoint({1000, 1000}), ws.GetDesktopWindow());

  sim().BringToTop(bottom);
  EXPECT_EQ(ws.EnumTopLevelWindows(), (std::vector<HWND>{bottom, top}));
  EXPECT_EQ(ws.WindowFromPoint({150, 150}), bottom);
  EXPECT_EQ(ws.WindowFromPoint({20, 20}), child);  // the child came along

  // Hidden or minimised windows are not hit; a hidden parent hides its child.
  sim().SetVisible(bottom, false);
  EXPECT_FALSE(ws.IsWindowVisible(child));
  EXPECT_EQ(ws.WindowFromPoint({20, 20}), ws.GetDesktopWindow());
  // With the bottom window hidden, the same point falls through to the window beneath it.
  EXPECT_EQ(ws.WindowFromPoint({150, 150}), top);
  sim().SetIconic(top, true);
  EXPECT_EQ(ws.WindowFromPoint({150, 150}), ws.GetDesktopWindow());

  // Destroying a parent takes its children.
  sim().DestroyWindow(bottom);
  EXPECT_FALSE(ws.IsWindow(child));
}

TEST_F(SimDesktopTest, DisplaysMonitorsAndRotation) {
  SimMonitorConfig second;
  second.name = L"\\\\.\\DISPLAY2";
  second.stateFlags = kDisplayAttachedToDesktop;
  second.mode = {1920, 0, 1280, 1024, 0};
  const int index = sim().AddMonitor(second);
  IDisplaySystem& ds = KelPlatform::Displays();

  KelDisplayDevice dev;
  ASSERT_TRUE(ds.EnumDisplayDevice(1, dev));
  EXPECT_EQ(dev.name, L"\\\\.\\DISPLAY2");
  // Devices 0 and 1 exist, so index 2 ends the enumeration.
  EXPECT_FALSE(ds.EnumDisplayDevice(2, dev));
  KelDisplayMode mode;
  EXPECT_FALSE(ds.GetCurrentMode(L"nope", mode));
  EXPECT_EQ(ds.GetMainMonitorName(), L"\\\\.\\DISPLAY1");

  const HMONITOR primary = ds.MonitorFromRect({0, 0, 10, 10}, false);
  // The rectangle covers 20 columns of the primary (1900 to 1920) and 580 of the second (1920 to
  // 2500); the larger share decides.
  const HMONITOR other = ds.MonitorFromRect({1900, 0, 2500, 10}, false);  // mostly on the second
  EXPECT_NE(primary, HMONITOR{});
  EXPECT_NE(other, HMONITOR{});
  EXPECT_NE(primary, other);
  // For a rectangle that touches no monitor, the flag chooses between a null handle and the
  // primary monitor.
  EXPECT_EQ(ds.MonitorFromRect({-500, -500, -400, -400}, false), HMONITOR{});
  EXPECT_EQ(ds.MonitorFromRect({-500, -500, -400, -400}, true), primary);

  // Going from orientation 0 to 1 swaps width and height, so 1920 x 1080 becomes 1080 x 1920.
  ASSERT_TRUE(sim().RotateMonitor(0, 1));
  int w = 0, h = 0;
  ds.GetPrimaryResolution(w, h);
  EXPECT_EQ(w, 1080);
  EXPECT_EQ(h, 1920);
  ASSERT_TRUE(sim().RotateMonitor(0, 3));  // 90 to 270: no second swap
  ds.GetPrimaryResolution(w, h);
  EXPECT_EQ(w, 1080);
  ASSERT_TRUE(ds.GetCurrentMode(L"\\\\.\\DISPLAY1", mode));
  EXPECT_EQ(mode.orientation, 3);
  EXPECT_GE(index, 1);
}

TEST_F(SimDesktopTest, RenderedAreaShowsWindowsInZOrderWithExclusions) {
  const HWND red = sim().AddWindow(WindowAt({100, 100, 300, 300}, kRed));
  const HWND green = sim().AddWindow(WindowAt({200, 200, 400, 400}, kGreen));
  std::vector<uint8_t> px;
  // Picture coordinates count from the area's corner, hence the "- 50" below: desktop point (150,
  // 150) is pixel (100, 100). Red and green overlap from 200 to 300 on both axes.
  const RECT area{50, 50, 450, 450};
  const int w = RectWidth(area);
  ASSERT_TRUE(KelPlatform::Screen().RenderArea(area, {}, px));
  ASSERT_EQ(px.size(), size_t(400 * 400 * 4));
  EXPECT_EQ(PixelAt(px, w, 60 - 50, 60 - 50), SimDesktop::kDesktopColour);
  EXPECT_EQ(PixelAt(px, w, 150 - 50, 150 - 50), kRed);
  EXPECT_EQ(PixelAt(px, w, 250 - 50, 250 - 50), kGreen);  // green is above red
  EXPECT_EQ(PixelAt(px, w, 350 - 50, 350 - 50), kGreen);
  // B,G,R,A byte order in memory.
  const uint8_t* redPx = px.data() + (size_t(100) * w + 100) * 4;
  EXPECT_EQ(redPx[0], 0x00);
  EXPECT_EQ(redPx[2], 0xFF);
  EXPECT_EQ(redPx[3], 0xFF);

  // Leaving green out uncovers what lies below it: red at (250, 250), and bare desktop at (350,
  // 350), which only green covered.
  ASSERT_TRUE(KelPlatform::Screen().RenderArea(area, {green}, px));
  EXPECT_EQ(PixelAt(px, w, 250 - 50, 250 - 50), kRed);
  EXPECT_EQ(PixelAt(px, w, 350 - 50, 350 - 50), SimDesktop::kDesktopColour);

  // Outside every monitor is black.
  ASSERT_TRUE(KelPlatform::Screen().RenderArea({1900, 1000, 2000, 1100}, {}, px));
  EXPECT_EQ(PixelAt(px, 100, 10, 10 + 20), SimDesktop::kDesktopColour);
  EXPECT_EQ(PixelAt(px, 100, 50, 50), 0u);

  // Left equals right, so the area is empty and rendering fails.
  EXPECT_FALSE(KelPlatform::Screen().RenderArea({10, 10, 10, 20}, {}, px));
  (void)red;
}

TEST_F(SimDesktopTest, RenderedWindowIsItsOwnContentEvenWhenCovered) {
  SimWindowConfig s = WindowAt({100, 100, 200, 150}, kRed);
  // The stripe colour fills every second band of 8 rows: row 4 is in band 0, row 12 in band 1 and
  // row 20 in band 2, which is red again.
  s.stripeColour = kBlue;
  const HWND target = sim().AddWindow(s);
  sim().AddWindow(WindowAt({0, 0, 1920, 1080}, kGreen));  // covers everything
  std::vector<uint8_t> px;
  RECT r{};
  // RenderWindow also fills r with the window's desktop rectangle; the picture has that size, 100
  // x 50.
  ASSERT_TRUE(KelPlatform::Screen().RenderWindow(target, r, px));
  EXPECT_EQ(r, (RECT{100, 100, 200, 150}));
  ASSERT_EQ(px.size(), size_t(100 * 50 * 4));
  EXPECT_EQ(PixelAt(px, 100, 50, 4), kRed);    // rows 0..7
  EXPECT_EQ(PixelAt(px, 100, 50, 12), kBlue);  // rows 8..15 striped
  EXPECT_EQ(PixelAt(px, 100, 50, 20), kRed);

  sim().SetIconic(target, true);
  // A minimised window has no picture, and neither does a handle that names no window.
  EXPECT_FALSE(KelPlatform::Screen().RenderWindow(target, r, px));
  EXPECT_FALSE(KelPlatform::Screen().RenderWindow(HandleFromNumber<HWND>(0x7777), r, px));
}

TEST_F(SimDesktopTest, EveryPictureCarriesANewCounter) {
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(KelPlatform::Screen().RenderArea({0, 0, 1920, 1080}, {}, a));
  ASSERT_TRUE(KelPlatform::Screen().RenderArea({0, 0, 1920, 1080}, {}, b));
  // The counter is read from the pixels themselves and grows by one for each picture, so two
  // pictures of an unchanged desktop still differ.
  EXPECT_EQ(SimDesktop::ReadCounter(b.data()), SimDesktop::ReadCounter(a.data()) + 1);
  EXPECT_NE(a, b);
  // The counter block stays in its corner.
  EXPECT_EQ(PixelAt(b, 1920, SimDesktop::kCounterBlock, 0), SimDesktop::kDesktopColour);
}

TEST_F(SimDesktopTest, ProcessesShellAndCounters) {
  IProcessSystem& ps = KelPlatform::Processes();
  EXPECT_EQ(ps.CountProcesses(L"Tool.exe"), 0);
  sim().AddProcess(L"tool.exe");
  // A launch adds a process under its file name. Folder and letter case are ignored, so this one
  // and the process added above both count as "Tool.exe".
  EXPECT_TRUE(ps.ShellLaunch(L"open", L"C:\\bin\\TOOL.EXE", L"-x"));
  EXPECT_EQ(ps.CountProcesses(L"Tool.exe"), 2);
  ASSERT_EQ(sim().ShellLaunches().size(), 1u);
  EXPECT_EQ(sim().ShellLaunches()[0].parameters, L"-x");
  EXPECT_EQ(ps.TerminateProcesses(L"tool.exe"), 2);
  EXPECT_EQ(ps.CountProcesses(L"tool.exe"), 0);

  sim().SetShellLaunchFails(true);
  // A failed launch must not leave a process behind.
  EXPECT_FALSE(ps.ShellLaunch(L"open", L"osk.exe", L""));
  EXPECT_EQ(ps.CountProcesses(L"osk.exe"), 0);

  const uint32_t t0 = ps.GetTickCount();
  sim().AdvanceTicks(5000);
  // The unsigned difference stays right even if the tick count wraps between the readings.
  EXPECT_GE(ps.GetTickCount() - t0, 5000u);

  ps.TimeBeginPeriod(1);
  ps.TimeEndPeriod(1);
  EXPECT_EQ(sim().TimerPeriodBegins(), 1);
  EXPECT_EQ(sim().TimerPeriodEnds(), 1);

  EXPECT_FALSE(KelPPTHelper::IsPPTShowing(true));
  sim().SetSlideShowShowing(true);
  EXPECT_TRUE(KelPPTHelper::IsPPTShowing(true));

  // An injected move is both recorded for the test and applied to the cursor.
  KelPlatform::Windows().InjectInput({KelInputEvent::kMouseMove, 33, 44, 0, false});
  EXPECT_EQ(sim().InjectedInput().size(), 1u);
  EXPECT_EQ(KelPlatform::Windows().GetCursorPos().x, 33);
}

}  // namespace
