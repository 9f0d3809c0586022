// The X11 screen back end against a real Xvfb: what the desktop, rectangle,
// window and privacy reads give for pixels the test drew itself.
#include <gtest/gtest.h>

#include "X11TestDesktop.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/capture/KelPrintWindowCapture.h"
#include "platform/magnification/KelMagnificationApi.h"
#include "video/MagnificationCapturer.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace kelcast;

namespace {

constexpr uint32_t kRed = 0xD01020;
constexpr uint32_t kGreen = 0x20C040;
constexpr uint32_t kBlue = 0x3050E0;
constexpr uint32_t kYellow = 0xE0D010;
constexpr uint32_t kCyan = 0x10D0D0;
constexpr uint32_t kGrey = 0x505050;

// The root as four vertical bands, a two-colour row pattern in the last band
// and one odd pixel in the bottom-right corner.
uint32_t RootColour(int x, int y) {
  if (x == 1919 && y == 1079) return 0xFFFFFF;
  if (x < 480) return kRed;
  if (x < 960) return kGreen;
  if (x < 1440) return kBlue;
  return (y % 2) ? kYellow : kCyan;
}

using X11Screen = X11TestDesktop;

TEST_F(X11Screen, DesktopReadGivesThePaintedRootPixelByPixel) {
  Fill(root_, 0, 0, 480, kHeight, kRed);
  Fill(root_, 480, 0, 480, kHeight, kGreen);
  Fill(root_, 960, 0, 480, kHeight, kBlue);
  for (int y = 0; y < kHeight; ++y) Fill(root_, 1440, y, 480, 1, (y % 2) ? kYellow : kCyan);
  Fill(root_, 1919, 1079, 1, 1, 0xFFFFFF);

  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderArea(RECT{0, 0, kWidth, kHeight}, {}, out));
  ASSERT_EQ(out.size(), static_cast<size_t>(kWidth) * kHeight * 4);
  int wrong = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (PixelAt(out, kWidth, x, y) != Opaque(RootColour(x, y)) && wrong++ < 5)
        ADD_FAILURE() << "pixel " << x << "," << y << " is 0x" << std::hex << PixelAt(out, kWidth, x, y);
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(screen_->ShmReads(), 0);  // through MIT-SHM

  // A rectangle over the bottom-right corner: black (opaque) beyond the root.
  ASSERT_TRUE(screen_->RenderArea(RECT{1910, 1070, 1930, 1090}, {}, out));
  ASSERT_EQ(out.size(), 20u * 20 * 4);
  EXPECT_EQ(PixelAt(out, 20, 0, 0), Opaque(RootColour(1910, 1070)));
  EXPECT_EQ(PixelAt(out, 20, 9, 9), Opaque(0xFFFFFF));
  EXPECT_EQ(PixelAt(out, 20, 10, 9), 0xFF000000u);
  EXPECT_EQ(PixelAt(out, 20, 19, 19), 0xFF000000u);
  // An empty area is refused.
  EXPECT_FALSE(screen_->RenderArea(RECT{5, 5, 5, 9}, {}, out));
}

TEST_F(X11Screen, CoveredWindowGivesItsOwnPixelsAndResizedItsNewSize) {
  const Window a = MakeWindow(100, 100, 300, 200, kRed);
  Fill(a, 5, 7, 10, 10, kGreen);  // a marker at a known place inside it
  MakeWindow(150, 150, 300, 200, kBlue);  // covers most of it

  std::vector<uint8_t> out;
  RECT rect;
  ASSERT_TRUE(screen_->RenderWindow(static_cast<HWND>(a), rect, out));
  EXPECT_EQ(rect, (RECT{100, 100, 400, 300}));
  ASSERT_EQ(out.size(), 300u * 200 * 4);
  EXPECT_EQ(PixelAt(out, 300, 5, 7), Opaque(kGreen));
  EXPECT_EQ(PixelAt(out, 300, 14, 16), Opaque(kGreen));
  EXPECT_EQ(PixelAt(out, 300, 15, 17), Opaque(kRed));
  EXPECT_EQ(PixelAt(out, 300, 150, 100), Opaque(kRed));  // under the blue window
  EXPECT_EQ(PixelAt(out, 300, 299, 199), Opaque(kRed));
  // The screen itself shows the blue window there.
  std::vector<uint8_t> screen;
  ASSERT_TRUE(screen_->RenderArea(RECT{250, 200, 251, 201}, {}, screen));
  EXPECT_EQ(PixelAt(screen, 1, 0, 0), Opaque(kBlue));

  XResizeWindow(d_, a, 500, 120);
  XSync(d_, False);
  ASSERT_TRUE(screen_->RenderWindow(static_cast<HWND>(a), rect, out));
  EXPECT_EQ(rect, (RECT{100, 100, 600, 220}));
  ASSERT_EQ(out.size(), 500u * 120 * 4);
  EXPECT_EQ(PixelAt(out, 500, 450, 100), Opaque(kRed));

  // Unmapped (as an iconified window is) or unknown: no picture.
  XUnmapWindow(d_, a);
  XSync(d_, False);
  EXPECT_FALSE(screen_->RenderWindow(static_cast<HWND>(a), rect, out));
  EXPECT_FALSE(screen_->RenderWindow(0x7FFFFFF, rect, out));
  EXPECT_FALSE(screen_->RenderWindow(0, rect, out));
}

TEST_F(X11Screen, LentPicturesAreTheScreenAndStayUntilDropped) {
  Fill(root_, 0, 0, kWidth, kHeight, kRed);
  KelScreenLease first;
  ASSERT_TRUE(screen_->LendArea(RECT{0, 0, kWidth, kHeight}, first));
  ASSERT_NE(first.data, nullptr);
  ASSERT_EQ(first.bytes, static_cast<size_t>(kWidth) * kHeight * 4);
  EXPECT_EQ(screen_->LentReads(), 1);
  auto at = [](const KelScreenLease& l, int width, int x, int y) {
    uint32_t v;
    std::memcpy(&v, l.data + (static_cast<size_t>(y) * width + x) * 4, 4);
    return v;
  };
  EXPECT_EQ(at(first, kWidth, 0, 0), Opaque(kRed));  // alpha set in place
  EXPECT_EQ(at(first, kWidth, 1919, 1079), Opaque(kRed));

  // Reads while the first is held go elsewhere: it keeps its pixels.
  Fill(root_, 0, 0, kWidth, kHeight, kBlue);
  KelScreenLease second;
  ASSERT_TRUE(screen_->LendArea(RECT{10, 20, 110, 70}, second));
  std::vector<uint8_t> copied;
  ASSERT_TRUE(screen_->RenderArea(RECT{0, 0, 64, 64}, {}, copied));
  EXPECT_EQ(at(second, 100, 99, 49), Opaque(kBlue));
  EXPECT_EQ(PixelAt(copied, 64, 5, 5), Opaque(kBlue));
  EXPECT_EQ(at(first, kWidth, 960, 540), Opaque(kRed));
  EXPECT_NE(first.data, second.data);

  // Dropped, its memory serves the next lease; a read that leaves the root
  // is composed in the lease's own buffer, black beyond the edge.
  const uint8_t* firstMemory = first.data;
  first.Drop();
  second.Drop();
  KelScreenLease third;
  ASSERT_TRUE(screen_->LendArea(RECT{0, 0, kWidth, kHeight}, third));
  EXPECT_EQ(third.data, firstMemory);
  ASSERT_TRUE(screen_->LendArea(RECT{1910, 0, 1930, 10}, third));
  EXPECT_EQ(third.data, third.buffer.data());
  EXPECT_EQ(at(third, 20, 0, 0), Opaque(kBlue));
  EXPECT_EQ(at(third, 20, 15, 0), 0xFF000000u);
  EXPECT_EQ(screen_->LentReads(), 3);
  EXPECT_FALSE(screen_->LendArea(RECT{5, 5, 5, 9}, third));
}

TEST_F(X11Screen, CursorImageIsThePointersShapeAndPlace) {
  DefinePointer(d_, 0xFF00FF, 16, 300, 200);
  KelCursorImage cursor;
  ASSERT_TRUE(screen_->GetCursorImage(cursor));
  EXPECT_EQ(cursor.position.x, 300);
  EXPECT_EQ(cursor.position.y, 200);
  EXPECT_EQ(cursor.width, 16);
  EXPECT_EQ(cursor.height, 16);
  EXPECT_EQ(cursor.hotX, 8);
  EXPECT_EQ(cursor.hotY, 8);
  ASSERT_EQ(cursor.pixels.size(), 256u);
  EXPECT_EQ(cursor.pixels[0], 0xFFFF00FFu);
  EXPECT_EQ(cursor.pixels[255], 0xFFFF00FFu);
  // It follows the pointer; the same shape keeps its serial.
  const uint64_t serial = cursor.serial;
  XWarpPointer(d_, None, root_, 0, 0, 0, 0, 40, 50);
  XSync(d_, False);
  ASSERT_TRUE(screen_->GetCursorImage(cursor));
  EXPECT_EQ(cursor.position.x, 40);
  EXPECT_EQ(cursor.position.y, 50);
  EXPECT_EQ(cursor.serial, serial);
  // The screen's own pictures hold no pointer.
  Fill(root_, 0, 0, kWidth, kHeight, kGrey);
  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderArea(RECT{30, 40, 50, 60}, {}, out));
  EXPECT_EQ(PixelAt(out, 20, 10, 10), Opaque(kGrey));
}

TEST_F(X11Screen, RectangleReadOfAMovedWindow) {
  const Window a = MakeWindow(100, 100, 200, 100, kYellow);
  XMoveWindow(d_, a, 700, 500);
  XSync(d_, False);
  RECT rect;
  ASSERT_TRUE(windows_->GetWindowRect(static_cast<HWND>(a), rect));
  EXPECT_EQ(rect, (RECT{700, 500, 900, 600}));
  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderArea(rect, {}, out));
  for (int y = 0; y < 100; y += 9)
    for (int x = 0; x < 200; x += 7) ASSERT_EQ(PixelAt(out, 200, x, y), Opaque(kYellow)) << x << "," << y;
}

TEST_F(X11Screen, PrivacyReadLeavesOutTheFilteredWindowOnly) {
  // A wallpaper as wallpaper setters leave it: the root's background pixmap,
  // named in _XROOTPMAP_ID.
  const Pixmap wallpaper = XCreatePixmap(d_, root_, kWidth, kHeight, 24);
  Fill(wallpaper, 0, 0, kWidth, kHeight, kGrey);
  XSetWindowBackgroundPixmap(d_, root_, wallpaper);
  XClearWindow(d_, root_);
  SetLongs(root_, "_XROOTPMAP_ID", XA_PIXMAP, {static_cast<long>(wallpaper)});
  MakeWindow(100, 100, 400, 300, kGreen);                 // below
  const Window secret = MakeWindow(300, 200, 400, 300, kYellow);
  MakeWindow(350, 250, 50, 50, kCyan);                    // above the secret one

  const RECT all{0, 0, kWidth, kHeight};
  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderArea(all, {}, out));
  EXPECT_EQ(PixelAt(out, kWidth, 450, 350), Opaque(kYellow));
  EXPECT_EQ(PixelAt(out, kWidth, 650, 450), Opaque(kYellow));

  ASSERT_TRUE(screen_->RenderArea(all, {static_cast<HWND>(secret)}, out));
  EXPECT_EQ(PixelAt(out, kWidth, 450, 350), Opaque(kGreen));  // the window below shows
  EXPECT_EQ(PixelAt(out, kWidth, 650, 450), Opaque(kGrey));   // the wallpaper shows
  EXPECT_EQ(PixelAt(out, kWidth, 360, 260), Opaque(kCyan));   // the window above stays
  EXPECT_EQ(PixelAt(out, kWidth, 150, 150), Opaque(kGreen));
  EXPECT_EQ(PixelAt(out, kWidth, 1000, 800), Opaque(kGrey));
  int yellow = 0;
  for (size_t i = 0; i < out.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, &out[i], 4);
    yellow += v == Opaque(kYellow);
  }
  EXPECT_EQ(yellow, 0);

  // A null handle (the magnifier's empty list) and unknown windows change nothing.
  std::vector<uint8_t> plain;
  ASSERT_TRUE(screen_->RenderArea(all, {0, 0x7FFFFFF}, plain));
  EXPECT_EQ(PixelAt(plain, kWidth, 650, 450), Opaque(kYellow));
  XFreePixmap(d_, wallpaper);
}

// Keeps the magnifier's last picture.
class LastPicture : public IScreenImageArriveCallback {
 public:
  void OnImageArrive(MAGIMAGEHEADER header, void* pixels) override {
    std::lock_guard<std::mutex> lock(mutex);
    width = static_cast<int>(header.width);
    const auto* p = static_cast<const uint8_t*>(pixels) + header.offset;
    picture.assign(p, p + static_cast<size_t>(header.stride) * header.height);
    ++count;
  }
  std::mutex mutex;
  std::vector<uint8_t> picture;
  int width = 0;
  std::atomic<int> count{0};
};

TEST_F(X11Screen, MagnifierHidesAFilteredWindowOfTheRealDesktop) {
  KelPlatform::Install({windows_.get(), displays_.get(), nullptr, screen_.get()});
  KelMagnificationApi::Reset();
  MakeWindow(100, 100, 400, 300, kGreen);
  const Window secret = MakeWindow(300, 200, 400, 300, kYellow);
  LastPicture pictures;
  {
    MagnificationCapturer m;
    m.SetCallback(&pictures);
    m.SetFilterList({static_cast<int>(secret)});
    ASSERT_TRUE(m.Start());
    for (int i = 0; i < 500 && pictures.count.load() < 3; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(pictures.count.load(), 3);
    {
      std::lock_guard<std::mutex> lock(pictures.mutex);
      ASSERT_EQ(pictures.width, kWidth);
      EXPECT_EQ(PixelAt(pictures.picture, kWidth, 450, 350), Opaque(kGreen));
      EXPECT_EQ(PixelAt(pictures.picture, kWidth, 650, 450), 0xFF000000u);  // no wallpaper: black
    }
    KelMagnificationApi::PostThreadMessage(m.ThreadId(), kWmQuit);
    m.ForgetThreadId();
    m.StopWorking();
    m.Stop();
  }
  KelPlatform::UseSim();
}

TEST_F(X11Screen, CaptureBackEndsReadTheRealDesktop) {
  KelPlatform::Install({windows_.get(), displays_.get(), nullptr, screen_.get()});
  const Window a = MakeWindow(40, 60, 320, 240, kRed);
  MakeWindow(0, 0, 400, 400, kBlue);  // covers all of it

  KelPrintWindowCapture window;
  ASSERT_TRUE(window.Init(static_cast<HWND>(a), RECT{}));
  KelCaptureImage image;
  ASSERT_TRUE(window.Capture(image));
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 240);
  ASSERT_EQ(image.size, 320 * 240 * 4);
  uint32_t first = 0;
  std::memcpy(&first, image.data, 4);
  EXPECT_EQ(first, Opaque(kRed));

  KelGDIScreenCapture area;
  ASSERT_TRUE(area.Init(0, RECT{0, 0, kWidth, kHeight}));
  ASSERT_TRUE(area.Capture(image));
  EXPECT_EQ(image.width, kWidth);
  EXPECT_EQ(image.height, kHeight);
  std::memcpy(&first, image.data + (static_cast<size_t>(100) * kWidth + 100) * 4, 4);
  EXPECT_EQ(first, Opaque(kBlue));
  window.Release();
  area.Release();
  KelPlatform::UseSim();
}

}  // namespace
