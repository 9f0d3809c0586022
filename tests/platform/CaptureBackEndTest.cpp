/*
 * Runs the DXGI, GDI and PrintWindow back ends against the simulated desktop and compares single
 * pixels of their pictures with the colours of windows placed there. The first two are given a
 * rectangle of the desktop and show whatever lies on top in it, while the third is given a window
 * and shows that window's own content. A back end delivers pictures only between a successful
 * Init() and Release(). The desktop, the fault settings and the default time base belong to the
 * process, so a test that changes them can affect the next one unless they are put back.
 */
#include <gtest/gtest.h>
#include <libyuv/rotate_argb.h>

#include <cstring>
#include <thread>

#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelDXGIScreenCapture.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/capture/KelPrintWindowCapture.h"
#include "platform/sim/SimDesktop.h"

using namespace kelcast;

namespace {

// Reads one pixel as a 32-bit word, taking rows of exactly width * 4 bytes with no padding: in a
// picture 200 wide, (20, 50) starts at byte (50 * 200 + 20) * 4 = 40080. memcpy avoids an
// unaligned read. Nothing checks the bounds, so the point must lie inside the picture.
uint32_t PixelAt(const KelCaptureImage& img, int x, int y) {
  uint32_t v;
  std::memcpy(&v, img.data + (size_t(y) * img.width + x) * 4, 4);
  return v;
}

class CaptureBackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    KelPlatform::Sim().Reset();
    KelCaptureFaults::Reset();
  }
  void TearDown() override { KelCaptureFaults::Reset(); }

  // Adds a window of one plain colour. Where two overlap, the one added later is on top, which the
  // tests with a covering window rely on.
  HWND Window(RECT r, uint32_t colour) {
    SimWindowConfig s;
    s.rect = r;
    s.colour = colour;
    return KelPlatform::Sim().AddWindow(s);
  }
};

TEST_F(CaptureBackEndTest, ScreenBackEndsSeeWindowsAboveAndTheWindowBackEndDoesNot) {
  const HWND target = Window({100, 100, 300, 200}, 0xFFFF0000);
  Window({150, 100, 400, 400}, 0xFF00FF00);  // covers the right part of the target

  KelDXGIScreenCapture dxgi;
  KelGDIScreenCapture gdi;
  KelPrintWindowCapture print;
  // The screen back ends get the target's rectangle on the desktop. The window back end gets its
  // handle and an empty rectangle, and takes the size from the window.
  ASSERT_TRUE(dxgi.Init(SimDesktop::kDesktopWindow, RECT{100, 100, 300, 200}));
  ASSERT_TRUE(gdi.Init(SimDesktop::kDesktopWindow, RECT{100, 100, 300, 200}));
  ASSERT_TRUE(print.Init(target, RECT{}));

  for (KelWinScreenCapture* screen : {static_cast<KelWinScreenCapture*>(&dxgi),
                                      static_cast<KelWinScreenCapture*>(&gdi)}) {
    KelCaptureImage img;
    ASSERT_TRUE(screen->Capture(img));
    EXPECT_EQ(img.width, 200);
    EXPECT_EQ(img.height, 100);
    EXPECT_EQ(img.size, 200 * 100 * 4);
    // Picture x 20 is desktop x 120, left of the cover that starts at 150, so the target shows.
    // Picture x 100 is desktop x 200, under the cover.
    EXPECT_EQ(PixelAt(img, 20, 50), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(img, 100, 50), 0xFF00FF00u);
  }
  KelCaptureImage img;
  ASSERT_TRUE(print.Capture(img));
  EXPECT_EQ(img.width, 200);
  EXPECT_EQ(PixelAt(img, 100, 50), 0xFFFF0000u);  // its own content under the cover

  // The window back end follows the window's size; minimised it has nothing.
  KelPlatform::Sim().MoveWindow(target, RECT{0, 0, 64, 32});
  // No new Init() after the move: the size is taken again for each picture.
  ASSERT_TRUE(print.Capture(img));
  EXPECT_EQ(img.width, 64);
  EXPECT_EQ(img.height, 32);
  KelPlatform::Sim().SetIconic(target, true);
  EXPECT_FALSE(print.Capture(img));
}

// The sim's arrow: its tip (the hot spot) is black outline, (2, 5) below it white.
TEST_F(CaptureBackEndTest, TheCursorIsDrawnWhenAskedAndOverTheCastWindowOnly) {
  SimDesktop& sim = KelPlatform::Sim();
  const HWND target = Window({100, 100, 300, 200}, 0xFFFF0000);
  Window({250, 100, 400, 400}, 0xFF00FF00);  // covers the target's right part
  sim.SetCursorShown(true);
  sim.SetCursorPos(POINT{120, 130});  // over the target, uncovered

  KelDXGIScreenCapture dxgi;
  KelGDIScreenCapture gdi;
  KelPrintWindowCapture print;
  ASSERT_TRUE(dxgi.Init(SimDesktop::kDesktopWindow, RECT{0, 0, 1920, 1080}));
  ASSERT_TRUE(gdi.Init(SimDesktop::kDesktopWindow, RECT{100, 100, 300, 200}));
  ASSERT_TRUE(print.Init(target, RECT{}));
  struct Case {
    KelWinScreenCapture* backEnd;
    POINT origin;  // the picture's top-left on the desktop
  } cases[] = {{&dxgi, {0, 0}}, {&gdi, {100, 100}}, {&print, {100, 100}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.backEnd->Kind()));
    // The pointer's place in this picture: (120, 130) for DXGI, whose picture starts at the
    // desktop's corner, and (20, 30) for the other two.
    const int x = 120 - c.origin.x;
    const int y = 130 - c.origin.y;
    KelCaptureImage img;
    ASSERT_TRUE(c.backEnd->Capture(img));  // the flag starts off
    EXPECT_EQ(PixelAt(img, x, y), 0xFFFF0000u);
    // Takes effect on the next picture, without a new Init().
    c.backEnd->SetDrawCursor(true);
    ASSERT_TRUE(c.backEnd->Capture(img));
    EXPECT_EQ(PixelAt(img, x, y), 0xFF000000u);
    EXPECT_EQ(PixelAt(img, x + 2, y + 5), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(img, x + 13, y), 0xFFFF0000u);  // right of the arrow
    sim.SetCursorShown(false);  // a screen without a pointer
    ASSERT_TRUE(c.backEnd->Capture(img));
    EXPECT_EQ(PixelAt(img, x, y), 0xFFFF0000u);
    // Shown again for the next row, which expects to find the pointer.
    sim.SetCursorShown(true);
  }
  // Over the covering window the screen shows the pointer; the window's own
  // picture does not, though the point lies inside the target's rectangle.
  sim.SetCursorPos(POINT{260, 130});
  KelCaptureImage img;
  ASSERT_TRUE(gdi.Capture(img));
  // Desktop (260, 130) less the origin (100, 100) is (160, 30). The point is inside the target but
  // also right of 250, where the cover begins.
  EXPECT_EQ(PixelAt(img, 160, 30), 0xFF000000u);
  ASSERT_TRUE(print.Capture(img));
  EXPECT_EQ(PixelAt(img, 160, 30), 0xFFFF0000u);
  // With the target on top, the same point belongs to it, so its own picture now has the pointer
  // as well. The pointer has not moved and the draw flag is still on from the loop.
  sim.BringToTop(target);
  ASSERT_TRUE(print.Capture(img));
  EXPECT_EQ(PixelAt(img, 160, 30), 0xFF000000u);
}

TEST_F(CaptureBackEndTest, DuplicationOfARotatedMonitorIsInThePanelsOrientation) {
  KelPlatform::Sim().RotateMonitor(0, 1);  // 90 degrees: upright 1080 x 1920
  Window({10, 20, 110, 70}, 0xFFFF0000);
  KelDXGIScreenCapture dxgi;
  KelGDIScreenCapture gdi;
  // The rectangle is given in upright desktop coordinates, though the picture comes back as 1920 x
  // 1080.
  ASSERT_TRUE(dxgi.Init(SimDesktop::kDesktopWindow, RECT{0, 0, 1080, 1920}));
  ASSERT_TRUE(gdi.Init(SimDesktop::kDesktopWindow, RECT{0, 0, 1080, 1920}));
  KelCaptureImage native;
  ASSERT_TRUE(dxgi.Capture(native));
  ASSERT_EQ(native.width, 1920);
  ASSERT_EQ(native.height, 1080);
  // Upright (x, y) sits at (y, 1079 - x) of the panel's picture.
  EXPECT_EQ(PixelAt(native, 40, 1079 - 50), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(native, 500, 1079 - 500), SimDesktop::kDesktopColour);

  // Turned clockwise by the display's rotation, as the transcoder does, it is upright.
  std::vector<uint8_t> turned(size_t(1080) * 1920 * 4);
  // The strides differ because the sides swap: 1920 * 4 bytes for the source, 1080 * 4 for the
  // result. The width and height passed are the source's. A clockwise quarter turn takes (40,
  // 1029) to (1079 - 1029, 40) = (50, 40). The call returns 0 on success.
  ASSERT_EQ(libyuv::ARGBRotate(native.data, 1920 * 4, turned.data(), 1080 * 4, 1920, 1080,
                               libyuv::kRotate90),
            0);
  KelCaptureImage upright;
  upright.width = 1080;
  upright.height = 1920;
  // Only borrows the buffer, so `turned` has to outlive `upright`.
  upright.data = turned.data();
  EXPECT_EQ(PixelAt(upright, 50, 40), 0xFFFF0000u);
  EXPECT_EQ(PixelAt(upright, 500, 500), SimDesktop::kDesktopColour);

  // The screen copy sees the upright desktop.
  KelCaptureImage copy;
  ASSERT_TRUE(gdi.Capture(copy));
  EXPECT_EQ(copy.width, 1080);
  EXPECT_EQ(PixelAt(copy, 50, 40), 0xFFFF0000u);
}

TEST_F(CaptureBackEndTest, InitRulesAndReleaseLeaveTheObjectReusable) {
  KelDXGIScreenCapture dxgi;
  KelGDIScreenCapture gdi;
  KelPrintWindowCapture print;
  // DXGI needs a rectangle that lies on a monitor, so the empty one and the one far outside are
  // both refused. The GDI copy has no such need.
  EXPECT_FALSE(dxgi.Init(0, RECT{}));
  EXPECT_FALSE(dxgi.Init(0, RECT{5000, 5000, 5100, 5100}));  // on no monitor
  EXPECT_TRUE(gdi.Init(0, RECT{5000, 5000, 5100, 5100}));    // black, but fine
  // A number that belongs to no window of the simulated desktop.
  EXPECT_FALSE(print.Init(HandleFromNumber<HWND>(0x1234), RECT{}));
  KelCaptureImage img;
  EXPECT_FALSE(dxgi.Capture(img));  // never initialised
  EXPECT_FALSE(print.Capture(img));

  ASSERT_TRUE(dxgi.Init(0, RECT{0, 0, 1920, 1080}));
  ASSERT_TRUE(dxgi.Capture(img));
  dxgi.Release();
  EXPECT_FALSE(dxgi.Capture(img));
  // After Release() a new Init() is enough to use the same object again, and the picture takes the
  // new size, not the earlier 1920.
  ASSERT_TRUE(dxgi.Init(0, RECT{0, 0, 640, 480}));
  ASSERT_TRUE(dxgi.Capture(img));
  EXPECT_EQ(img.width, 640);
}

TEST_F(CaptureBackEndTest, FaultKnobsAndCounters) {
  // With a count of 1 just the first Init() fails and the second succeeds. The capture fault below
  // has no count and is still in force at the second Capture().
  KelCaptureFaults::FailInit(KelCaptureKind::kDXGI, 1);
  KelCaptureFaults::FailCapture(KelCaptureKind::kGDI);
  {
    KelDXGIScreenCapture dxgi;
    KelGDIScreenCapture gdi;
    EXPECT_FALSE(dxgi.Init(0, RECT{0, 0, 100, 100}));  // the one fault
    EXPECT_TRUE(dxgi.Init(0, RECT{0, 0, 100, 100}));
    ASSERT_TRUE(gdi.Init(0, RECT{0, 0, 100, 100}));
    KelCaptureImage img;
    EXPECT_FALSE(gdi.Capture(img));
    EXPECT_FALSE(gdi.Capture(img));
    EXPECT_TRUE(dxgi.Capture(img));
    dxgi.Release();
  }
  const auto d = KelCaptureFaults::Get(KelCaptureKind::kDXGI);
  EXPECT_EQ(d.created, 1);
  EXPECT_EQ(d.destroyed, 1);
  // Counts attempts, so the failed Init() is included: 2 inits, 1 of them a failure. In the same
  // way GDI ends with 2 captures but 0 pictures.
  EXPECT_EQ(d.inits, 2);
  EXPECT_EQ(d.initFailures, 1);
  EXPECT_EQ(d.pictures, 1);
  // Just the explicit Release() above; destroying the object afterwards adds no second one.
  EXPECT_EQ(d.releases, 1);
  const auto g = KelCaptureFaults::Get(KelCaptureKind::kGDI);
  EXPECT_EQ(g.captures, 2);
  EXPECT_EQ(g.pictures, 0);

  EXPECT_TRUE(KelWinScreenCapture::RunDpiMonitorServer());
  KelCaptureFaults::FailDpiMonitorServer(true);
  EXPECT_FALSE(KelWinScreenCapture::RunDpiMonitorServer());
  // Both runs count, the one made to fail included.
  EXPECT_EQ(KelCaptureFaults::DpiMonitorServerRuns(), 2);
}

TEST_F(CaptureBackEndTest, StampsCountFromTheTimeBase) {
  KelGDIScreenCapture gdi;
  ASSERT_TRUE(gdi.Init(0, RECT{0, 0, 32, 32}));
  // Puts the base ten seconds back, so a picture taken 3 ms later is stamped about 10003. The
  // upper bound leaves five seconds for a slow machine.
  gdi.SetTimeBase(MediaClock::NowMs() - 10000);
  KelCaptureImage img;
  ASSERT_TRUE(gdi.Capture(img));
  EXPECT_GE(img.timeStamp, 10000);
  EXPECT_LT(img.timeStamp, 10000 + 5000);
  // A back end made later counts from the same base.
  KelPrintWindowCapture later;
  SimWindowConfig s;
  s.rect = RECT{0, 0, 16, 16};
  ASSERT_TRUE(later.Init(KelPlatform::Sim().AddWindow(s), RECT{}));
  ASSERT_TRUE(later.Capture(img));
  EXPECT_GE(img.timeStamp, 10000);
  // SetUp() does not restore the time base. Without this line, back ends made by later tests would
  // go on counting from ten seconds before this one.
  KelWinScreenCapture::SetDefaultTimeBase(MediaClock::NowMs());
}

}  // namespace
