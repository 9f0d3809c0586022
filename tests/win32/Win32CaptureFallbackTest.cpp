// What Wine lacks, checked as far as it can be here: desktop duplication
// (IDXGIOutput1::DuplicateOutput is E_NOTIMPL under Wine) and the
// Magnification API (no magnification.dll). The tests check that the
// fall-back is chosen and logged; the DXGI and magnifier paths themselves are
// only compiled and linked here, and these tests skip where the system has
// them (then the duplication is checked to deliver pixels).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Win32PaintedWindow.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelCaptureBackEndFactory.h"
#include "platform/magnification/KelMagnificationApi.h"
#include "platform/magnification/win32/Win32Magnification.h"
#include "platform/screen/win32/Win32ScreenSource.h"
#include "support/LogCapture.h"
#include "video/CaptureTestSupport.h"
#include "video/MagnificationCapturer.h"

using namespace kelcast;

namespace {

constexpr uint32_t kOrange = 0xF08020;

class Win32Fallback : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    screen_ = Win32ScreenSource::Open(error);
    ASSERT_TRUE(screen_) << error;
    KelPlatform::Install({nullptr, nullptr, nullptr, screen_.get()});
  }
  void TearDown() override { KelPlatform::UseSim(); }

  std::unique_ptr<Win32ScreenSource> screen_;
};

struct PictureCollector : IScreenImageArriveCallback {
  std::atomic<int> pictures{0};
  void OnImageArrive(MAGIMAGEHEADER, void*) override { ++pictures; }
};

TEST_F(Win32Fallback, DuplicationRefusedAsUnderWine_DesktopFallsBackToGdiAndLogsWhy) {
  Win32PaintedWindow window(40, 40, 120, 80, {kOrange, RECT{}, 0});
  const RECT desktop{0, 0, 1920, 1080};
  std::string error;
  const bool duplicates = screen_->DuplicateOutput(desktop, error) != nullptr;

  LogCapture log;
  KelCaptureBackEndFactory factory(10);
  ASSERT_TRUE(factory.DxgiAllowed());
  KelCaptureOpened opened = factory.OpenDesktop(nullptr, desktop);
  ASSERT_TRUE(opened.backEnd);
  ASSERT_TRUE(opened.opened);
  KelCaptureImage image;
  ASSERT_TRUE(opened.backEnd->Capture(image));
  ASSERT_EQ(image.width, 1920);
  ASSERT_EQ(image.height, 1080);
  std::vector<uint8_t> pixels(image.data, image.data + image.size);
  EXPECT_EQ(PixelAt(pixels, 1920, 100, 80), Opaque(kOrange));
  opened.backEnd->Release();
  if (duplicates) {
    EXPECT_EQ(opened.backEnd->Kind(), KelCaptureKind::kDXGI);
    EXPECT_TRUE(log.Contains("Init DXGI SUCCESS"));
    GTEST_SKIP() << "this system duplicates outputs: the fall-back is not taken here";
  }
  // Why DXGI was refused (the call and its HRESULT), then the fall-back.
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(log.Count("desktop duplication unavailable: " + error, 2), 1) << error;
  EXPECT_EQ(log.Count("Init DXGI Failed", 3), 1);
  EXPECT_EQ(log.Count("DeskTop init GDI success", 1), 1);
  EXPECT_EQ(opened.backEnd->Kind(), KelCaptureKind::kGDI);
  EXPECT_FALSE(opened.followsDisplay);
}

TEST_F(Win32Fallback, NoMagnificationDllAsUnderWine_PrivacyReportedUnavailable) {
  std::string loadError;
  if (Win32Magnification::Instance().Load(loadError))
    GTEST_SKIP() << "magnification.dll is here: the unavailable path is not taken";
  EXPECT_EQ(&KelMagnificationApi::System(), &Win32Magnification::Instance());

  LogCapture log;
  PictureCollector collector;
  {
    MagnificationCapturer magnifier;
    magnifier.SetCallback(&collector);
    magnifier.SetFilterList({});
    ASSERT_TRUE(magnifier.Start());
    // The worker ends at once (the set-up failure path): no loop, no pictures.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (magnifier.Running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(magnifier.Running());
    magnifier.PostToLoop(kWmQuit);
    magnifier.Stop();
  }
  EXPECT_EQ(collector.pictures.load(), 0);
  EXPECT_EQ(log.Count("magnification.dll cannot be loaded", 3), 1);
  EXPECT_EQ(log.Count("privacy capture unavailable", 3), 1);
}

// The capturer as the service drives it, over the Win32 screen: privacy on
// hands the desktop to the magnifier, which reports itself unavailable and
// delivers nothing; privacy off brings the capture thread back, casting the
// desktop through the GDI copy (duplication being refused here).
class Win32PrivacyCast : public capturetest::CapturerFixture {
 protected:
  void SetUp() override {
    capturetest::CapturerFixture::SetUp();
    std::string error;
    screen_ = Win32ScreenSource::Open(error);
    ASSERT_TRUE(screen_) << error;
    KelPlatform::Install({nullptr, nullptr, nullptr, screen_.get()});
  }
  void TearDown() override {
    capturetest::CapturerFixture::TearDown();
    KelPlatform::UseSim();
  }
  std::unique_ptr<Win32ScreenSource> screen_;
};

TEST_F(Win32PrivacyCast, NoMagnificationDllAsUnderWine_PrivacyCastsNothingThenOffCastsTheDesktop) {
  std::string loadError;
  if (Win32Magnification::Instance().Load(loadError))
    GTEST_SKIP() << "magnification.dll is here: the unavailable path is not taken";
  Win32PaintedWindow window(300, 300, 200, 100, {kOrange, RECT{}, 0});
  LogCapture log;
  auto& capturer = Make(0);
  capturer.SetPrivacySwitch(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(capturetest::WaitUntil([&] { return capturer.HasMagnifier() && !capturer.Running(); }));
  ASSERT_TRUE(capturetest::WaitUntil([&] { return log.Contains("privacy capture unavailable"); }));
  EXPECT_EQ(log.Count("OpenMagnifierCapture", 3), 1);
  Thread::Sleep(200);
  EXPECT_EQ(sink_.Count(), 0u);

  capturer.SetPrivacySwitch(false);
  EXPECT_FALSE(capturer.HasMagnifier());
  EXPECT_TRUE(capturer.Running());
  ASSERT_TRUE(sink_.WaitForMore(2));
  auto frame = sink_.Last();
  ASSERT_EQ(frame->width, 1920);
  ASSERT_EQ(frame->height, 1080);
  EXPECT_EQ(capturetest::PixelAt(*frame, 400, 350), Opaque(kOrange));
  EXPECT_EQ(log.Count("Init DXGI Failed", 3), 1);
  EXPECT_EQ(log.Count("DeskTop init GDI success", 1), 1);
}

}  // namespace
