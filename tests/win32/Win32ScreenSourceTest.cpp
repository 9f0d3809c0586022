// The Win32 screen source on the Wine desktop (an Xvfb display): GDI reads of
// the screen, PrintWindow of a covered window, exclusions and the pointer,
// for windows the test paints itself; and the capture back ends over it.
#include <gtest/gtest.h>

#include "Win32PaintedWindow.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/capture/KelPrintWindowCapture.h"
#include "platform/screen/win32/Win32ScreenSource.h"

using namespace kelcast;

namespace {

constexpr uint32_t kRed = 0xD01020;
constexpr uint32_t kGreen = 0x20C040;
constexpr uint32_t kBlue = 0x3050E0;
constexpr uint32_t kYellow = 0xE0D010;

class Win32Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    screen_ = Win32ScreenSource::Open(error);
    ASSERT_TRUE(screen_) << error;
  }
  void TearDown() override { KelPlatform::UseSim(); }

  // Pixels of `picture` (w wide) inside `part` (picture coordinates) that
  // are not `expected`; the first few are reported.
  static int Wrong(const std::vector<uint8_t>& picture, int w, const RECT& part, uint32_t expected) {
    int wrong = 0;
    for (int y = part.top; y < part.bottom; ++y) {
      for (int x = part.left; x < part.right; ++x) {
        const uint32_t p = PixelAt(picture, w, x, y);
        if (p != expected && wrong++ < 3)
          ADD_FAILURE() << "pixel " << x << "," << y << " is 0x" << std::hex << p << ", not 0x"
                        << expected;
      }
    }
    return wrong;
  }

  std::unique_ptr<Win32ScreenSource> screen_;
};

TEST_F(Win32Screen, AreaReadGivesThePaintedWindowsPixelByPixel) {
  Win32PaintedWindow left(100, 120, 200, 150, {kRed, RECT{10, 20, 30, 30}, kYellow});
  Win32PaintedWindow right(300, 120, 200, 150, {kGreen, RECT{}, 0});

  std::vector<uint8_t> out;
  const RECT area{100, 120, 500, 270};
  ASSERT_TRUE(screen_->RenderArea(area, {}, out));
  ASSERT_EQ(out.size(), 400u * 150 * 4);
  const int w = 400;
  EXPECT_EQ(Wrong(out, w, RECT{0, 0, 10, 150}, Opaque(kRed)), 0);
  EXPECT_EQ(Wrong(out, w, RECT{10, 20, 30, 30}, Opaque(kYellow)), 0);
  EXPECT_EQ(Wrong(out, w, RECT{30, 0, 200, 150}, Opaque(kRed)), 0);
  EXPECT_EQ(Wrong(out, w, RECT{200, 0, 400, 150}, Opaque(kGreen)), 0);

  // The same read through the lending entry and at an odd offset.
  KelScreenLease lease;
  ASSERT_TRUE(screen_->LendArea(RECT{295, 125, 305, 126}, lease));
  ASSERT_EQ(lease.bytes, 10u * 4);
  std::vector<uint8_t> row(lease.data, lease.data + lease.bytes);
  EXPECT_EQ(PixelAt(row, 10, 4, 0), Opaque(kRed));
  EXPECT_EQ(PixelAt(row, 10, 5, 0), Opaque(kGreen));
  lease.Drop();

  EXPECT_FALSE(screen_->RenderArea(RECT{5, 5, 5, 9}, {}, out));
}

TEST_F(Win32Screen, CoveredWindowGivesItsOwnPixelsThroughPrintWindow) {
  Win32PaintedWindow covered(200, 200, 300, 200, {kRed, RECT{5, 7, 15, 17}, kGreen});
  Win32PaintedWindow cover(250, 250, 300, 200, {kBlue, RECT{}, 0});

  // The screen shows the cover over most of it...
  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderArea(RECT{200, 200, 500, 400}, {}, out));
  EXPECT_EQ(PixelAt(out, 300, 100, 100), Opaque(kBlue));

  // ...its own picture does not.
  RECT rect{};
  ASSERT_TRUE(screen_->RenderWindow(covered.Handle(), rect, out));
  EXPECT_EQ(rect, (RECT{200, 200, 500, 400}));
  ASSERT_EQ(out.size(), 300u * 200 * 4);
  EXPECT_EQ(Wrong(out, 300, RECT{5, 7, 15, 17}, Opaque(kGreen)), 0);
  EXPECT_EQ(Wrong(out, 300, RECT{15, 0, 300, 200}, Opaque(kRed)), 0);

  // Gone or minimised: no picture.
  ShowWindow(covered.Handle(), SW_MINIMIZE);
  Win32PaintedWindow::Settle(100);
  EXPECT_FALSE(screen_->RenderWindow(covered.Handle(), rect, out));
  EXPECT_FALSE(screen_->RenderWindow(nullptr, rect, out));
}

TEST_F(Win32Screen, ExcludedWindowShowsWhatLiesBelowIt) {
  Win32PaintedWindow below(100, 500, 300, 200, {kRed, RECT{}, 0});
  Win32PaintedWindow hidden(200, 550, 300, 200, {kBlue, RECT{}, 0});
  std::vector<uint8_t> out;
  const RECT area{100, 500, 500, 750};
  ASSERT_TRUE(screen_->RenderArea(area, {}, out));
  EXPECT_EQ(PixelAt(out, 400, 150, 100), Opaque(kBlue));
  ASSERT_TRUE(screen_->RenderArea(area, {hidden.Handle()}, out));
  // Where both were: the window below; where only the hidden one was: the desktop.
  EXPECT_EQ(Wrong(out, 400, RECT{100, 50, 300, 200}, Opaque(kRed)), 0);
  EXPECT_NE(PixelAt(out, 400, 350, 220), Opaque(kBlue));
  EXPECT_EQ(PixelAt(out, 400, 350, 220) >> 24, 0xFFu);
}

TEST_F(Win32Screen, PointerImageIsTheWindowsCursorAtThePointer) {
  Win32PaintedWindow window(600, 300, 200, 200, {kGreen, RECT{}, 0});
  window.Activate();
  ASSERT_TRUE(SetCursorPos(700, 400));
  Win32PaintedWindow::Settle(200);
  KelCursorImage cursor;
  ASSERT_TRUE(screen_->GetCursorImage(cursor));
  EXPECT_EQ(cursor.position.x, 700);
  EXPECT_EQ(cursor.position.y, 400);
  ASSERT_GT(cursor.width, 0);
  ASSERT_GT(cursor.height, 0);
  ASSERT_EQ(cursor.pixels.size(), static_cast<size_t>(cursor.width) * cursor.height);
  EXPECT_GE(cursor.hotX, 0);
  EXPECT_LT(cursor.hotX, cursor.width);
  int opaque = 0;
  for (uint32_t p : cursor.pixels) opaque += (p >> 24) == 0xFF;
  EXPECT_GT(opaque, 0);
  EXPECT_LT(opaque, static_cast<int>(cursor.pixels.size()));  // a shape, not a square
  // The same shape again keeps its serial.
  const uint64_t serial = cursor.serial;
  ASSERT_TRUE(screen_->GetCursorImage(cursor));
  EXPECT_EQ(cursor.serial, serial);
}

TEST_F(Win32Screen, GdiBackEndReadsTheScreenAndDrawsThePointerWhenAsked) {
  Win32PaintedWindow covered(800, 100, 160, 120, {kYellow, RECT{}, 0});
  Win32PaintedWindow cover(820, 120, 160, 120, {kBlue, RECT{}, 0});
  cover.Activate();  // the same thread as the window under the pointer
  KelPlatform::Install({nullptr, nullptr, nullptr, screen_.get()});
  ASSERT_TRUE(SetCursorPos(810, 110));
  Win32PaintedWindow::Settle(200);

  KelGDIScreenCapture gdi;
  ASSERT_TRUE(gdi.Init(nullptr, RECT{800, 100, 960, 220}));
  KelCaptureImage image;
  ASSERT_TRUE(gdi.Capture(image));
  ASSERT_EQ(image.width, 160);
  ASSERT_EQ(image.height, 120);
  std::vector<uint8_t> plain(image.data, image.data + image.size);
  EXPECT_EQ(Wrong(plain, 160, RECT{0, 0, 20, 20}, Opaque(kYellow)), 0);  // no pointer
  EXPECT_EQ(PixelAt(plain, 160, 100, 100), Opaque(kBlue));

  gdi.SetDrawCursor(true);
  ASSERT_TRUE(gdi.Capture(image));
  std::vector<uint8_t> withPointer(image.data, image.data + image.size);
  int changed = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) changed += PixelAt(withPointer, 160, x, y) != Opaque(kYellow);
  EXPECT_GT(changed, 0);
  EXPECT_EQ(PixelAt(withPointer, 160, 100, 100), Opaque(kBlue));  // far from it: unchanged
  gdi.Release();
}

}  // namespace
