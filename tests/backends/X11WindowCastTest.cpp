// The capturer casting one window of a real Xvfb desktop: covered, it is
// read from its Composite pixmap; moved, the host hears of it; closed, the
// host hears that too.
#include <gtest/gtest.h>

#include "X11TestDesktop.h"
#include "platform/KelPlatform.h"
#include "platform/process/linux/LinuxProcessSystem.h"
#include "video/CaptureTestSupport.h"
#include "video/KelCastWindow.h"
#include "video/KelMediaVideoCapturer.h"

using namespace kelcast;

namespace {

using capturetest::FrameSink;
using capturetest::WaitUntil;
using ::testing::_;

constexpr uint32_t kRed = 0xD01020;
constexpr uint32_t kBlue = 0x3050E0;

class X11WindowCast : public X11TestDesktop {
 protected:
  void SetUp() override {
    X11TestDesktop::SetUp();
    // A failed ASSERT in the base SetUp only returns from that function, so without this check
    // Install would be handed back ends that were never made.
    if (HasFatalFailure()) return;
    KelPlatform::Install({windows_.get(), displays_.get(), &processes_, screen_.get()});
  }
  void TearDown() override {
    // Install was given raw pointers to the fixture's objects, so the simulated platform goes back
    // in before the base class tears down. castWindow is global and is cleared so that the next
    // test does not inherit this window.
    KelPlatform::UseSim();
    castWindow.store(0);
    X11TestDesktop::TearDown();
  }
  LinuxProcessSystem processes_;
};

TEST_F(X11WindowCast, CoveredWindowIsCastWithItsOwnPixelsAndItsMovesAndCloseAreReported) {
  const Window target = MakeWindow(200, 150, 400, 300, kRed);
  const Window cover = MakeWindow(300, 200, 500, 400, kBlue);
  ::testing::NiceMock<MockPlayClient> client;
  std::atomic<int> moved{0};
  std::atomic<int> closed{0};
  ON_CALL(client, OnCaptureWindowChanged(6, _, _, _, _)).WillByDefault([&](int, int, int, int, int) {
    moved.fetch_add(1);
  });
  ON_CALL(client, OnCaptureWindowChanged(2, _, _, _, _)).WillByDefault([&](int, int, int, int, int) {
    closed.fetch_add(1);
  });
  FrameSink sink;
  castWindow.store(static_cast<HWND>(target));
  // The capturer holds pointers to client and sink; both are declared before it and so outlive it.
  KelMediaVideoCapturer capturer(&client, windows_->GetDesktopWindow());
  capturer.SetListener(&sink);
  capturer.SetDesireFps(67, true, 30);
  capturer.SetWindowInfo();
  capturer.SetCaptureType(false, RECT{0, 0, kWidth, kHeight}, RECT{});
  capturer.PrepareCapture();
  ASSERT_TRUE(capturer.Start());

  ASSERT_TRUE(sink.WaitForMore(5));
  auto frame = sink.Last();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 400);
  EXPECT_EQ(frame->height, 300);
  EXPECT_EQ(capturetest::PixelAt(*frame, 10, 10), Opaque(kRed));
  // Window point (300, 200) is desktop point (500, 350), inside the cover's 300..800 by 200..600.
  // Pixels read off the screen would be blue here.
  EXPECT_EQ(capturetest::PixelAt(*frame, 300, 200), Opaque(kRed));  // under the blue window

  XMoveWindow(d_, target, 600, 500);
  XSync(d_, False);
  ASSERT_TRUE(WaitUntil([&] { return moved.load() > 0; }));
  // Older frames are dropped first, so the corner pixel is judged on a frame taken after the move
  // was reported.
  sink.Forget();
  ASSERT_TRUE(sink.WaitForMore(5));
  EXPECT_EQ(capturetest::PixelAt(*sink.Last(), 399, 299), Opaque(kRed));

  XDestroyWindow(d_, target);
  XSync(d_, False);
  ASSERT_TRUE(WaitUntil([&] { return closed.load() > 0; }));
  capturer.StopWorking();
  capturer.StopCapture(true);
  capturer.Stop();
  (void)cover;
}

}  // namespace
