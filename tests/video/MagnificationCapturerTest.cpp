#include "video/MagnificationCapturer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include <cstring>

#include "CaptureTestSupport.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

using capturetest::CapturerFixture;
using capturetest::FrameSink;
using capturetest::PixelAt;
using capturetest::WaitUntil;

constexpr uint32_t kSecret = 0xFFFF0000;
constexpr uint32_t kPublic = 0xFF00FF00;

// Keeps the last picture the magnifier handed over.
class PictureRecorder : public IScreenImageArriveCallback {
 public:
  void OnImageArrive(MAGIMAGEHEADER header, void* pixels) override {
    std::lock_guard<std::mutex> lock(mutex_);
    header_ = header;
    const auto* p = static_cast<const uint8_t*>(pixels);
    pixels_.assign(p, p + header.cbSize);
    ++count_;
  }
  int Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  uint32_t Pixel(int x, int y) {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t v;
    std::memcpy(&v, pixels_.data() + (size_t(y) * header_.width + x) * 4, 4);
    return v;
  }
  MAGIMAGEHEADER Header() {
    std::lock_guard<std::mutex> lock(mutex_);
    return header_;
  }

 private:
  std::mutex mutex_;
  MAGIMAGEHEADER header_;
  std::vector<uint8_t> pixels_;
  int count_ = 0;
};

class MagnifierTest : public CapturerFixture {
 protected:
  void Stop(MagnificationCapturer& m) {
    KelMagnificationApi::PostThreadMessage(m.ThreadId(), kWmQuit);
    m.ForgetThreadId();
    m.StopWorking();
    m.Stop();
  }
};

TEST_F(MagnifierTest, FilteredWindowIsLeftOutOfThePictures) {
  const HWND secret = Window({100, 100, 300, 300}, kSecret);
  Window({400, 100, 600, 300}, kPublic);
  PictureRecorder pictures;
  {
    MagnificationCapturer m;
    m.SetCallback(&pictures);
    m.SetFilterList({static_cast<int>(NumberFromHandle(secret))});
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return pictures.Count() >= 3; }));
    const MAGIMAGEHEADER h = pictures.Header();
    EXPECT_EQ(h.width, 1920u);
    EXPECT_EQ(h.height, 1080u);
    EXPECT_EQ(h.stride, 1920u * 4);
    EXPECT_EQ(h.format, kGuidWicPixelFormat32bppRGBA);
    EXPECT_EQ(pictures.Pixel(200, 200), SimDesktop::kDesktopColour);
    EXPECT_EQ(pictures.Pixel(500, 200), kPublic);

    // A new list applies from the next tick; empty means one null handle.
    m.SetFilterList({});
    EXPECT_EQ(KelMagnificationApi::LastFilterList(), (std::vector<HWND>{0}));
    const int seen = pictures.Count();
    ASSERT_TRUE(WaitUntil([&] { return pictures.Count() > seen + 1; }));
    EXPECT_EQ(pictures.Pixel(200, 200), kSecret);
    Stop(m);
    EXPECT_FALSE(m.Running());
  }
  EXPECT_EQ(KelMagnificationApi::LiveWindows(), 0);
  // The class is gone too: a second magnifier registers it again.
  EXPECT_EQ(KelMagnificationApi::RegisterWindowClass(MagnificationCapturer::kHostClass, nullptr), 0u);
}

TEST_F(MagnifierTest, ResolutionChangeStopsThePictures) {
  PictureRecorder pictures;
  LogCapture log;
  MagnificationCapturer m;
  m.SetCallback(&pictures);
  ASSERT_TRUE(m.Start());
  ASSERT_TRUE(WaitUntil([&] { return pictures.Count() >= 2; }));
  sim().SetPrimaryResolution(1280, 720);
  const char* line = "change resolution when privacy hide app,close mirror,need to reinit";
  ASSERT_TRUE(WaitUntil([&] { return log.Count(line, 3) >= 3; }));  // every tick
  const int seen = pictures.Count();
  Thread::Sleep(100);
  EXPECT_EQ(pictures.Count(), seen);
  EXPECT_EQ(m.ThreadId(), 0u);  // quit was posted and the id forgotten
  m.StopWorking();
  m.Stop();
}

TEST_F(MagnifierTest, SetUpFailuresEndTheWorkerQuietly) {
  PictureRecorder pictures;
  for (bool failInit : {true, false}) {
    KelMagnificationApi::Reset();
    KelMagnificationApi::FailInitialize(failInit);
    KelMagnificationApi::FailScalingCallback(!failInit);
    MagnificationCapturer m;
    m.SetCallback(&pictures);
    ASSERT_TRUE(m.Start());
    ASSERT_TRUE(WaitUntil([&] { return !m.Running(); }));
    EXPECT_EQ(KelMagnificationApi::LiveWindows(), 0);
  }
  EXPECT_EQ(pictures.Count(), 0);
  KelMagnificationApi::Reset();
}

TEST_F(MagnifierTest, PrivacyHandsTheDesktopToTheMagnifierAndBack) {
  const HWND secret = Window({100, 100, 300, 300}, kSecret);
  auto& capturer = Make(0);
  capturer.SetPrivacyFilterWindowsVertor({static_cast<int>(NumberFromHandle(secret))});
  capturer.SetPrivacySwitch(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return capturer.HasMagnifier() && !capturer.Running(); }));
  sink_.Forget();
  ASSERT_TRUE(sink_.WaitForMore(3));
  auto f = sink_.Last();
  EXPECT_EQ(f->rotation, -1);
  EXPECT_EQ(f->timeStamp, 0u);
  EXPECT_EQ(PixelAt(*f, 200, 200), SimDesktop::kDesktopColour);

  // Paused: the magnifier's pictures are dropped.
  capturer.Pause();
  // A picture whose pause check came before Pause may still land: two more
  // renders (one thread renders and calls back in turn) mean it has.
  const int rendered = KelMagnificationApi::SourcesRendered();
  ASSERT_TRUE(WaitUntil([&] { return KelMagnificationApi::SourcesRendered() >= rendered + 2; }));
  const size_t held = sink_.Count();
  Thread::Sleep(100);
  EXPECT_EQ(sink_.Count(), held);
  capturer.Resume();

  // Off again (a later call than the set-up one): the capture thread comes back.
  LogCapture log;
  capturer.SetPrivacySwitch(false);
  EXPECT_FALSE(capturer.HasMagnifier());
  EXPECT_TRUE(capturer.Running());
  EXPECT_EQ(log.Count("SetPrivacySwitch 0", 3), 1);
  EXPECT_EQ(log.Count("StopCapture", 3), 1);
  sink_.Forget();
  ASSERT_TRUE(sink_.WaitForMore(3));
  EXPECT_EQ(PixelAt(*sink_.Last(), 200, 200), kSecret);
  EXPECT_EQ(sink_.Last()->rotation, 0);
}

// The magnifier's thread blocked in a push on a full queue must not keep the
// privacy switch from taking capture back.
TEST_F(MagnifierTest, SwitchingPrivacyOffEndsAMagnifierBlockedOnAFullQueue) {
  FrameSink stuck(false);  // never pops
  auto& capturer = Make(0);
  capturer.SetListener(&stuck);
  capturer.SetPrivacySwitch(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return capturer.HasMagnifier() && !capturer.Running(); }));
  ASSERT_TRUE(WaitUntil([&] { return stuck.QueuedFrames() == 5; }));
  Thread::Sleep(100);  // the next picture's push now waits for room

  auto off = std::async(std::launch::async, [&] { capturer.SetPrivacySwitch(false); });
  ASSERT_EQ(off.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(capturer.HasMagnifier());
  EXPECT_TRUE(capturer.Running());

  capturer.StopWorking();
  capturer.StopCapture(true);
  capturer.Stop();  // before `stuck` goes: the thread may be pushing into it
}

// The magnifier only casts the desktop; a switch to a window hands capture
// back to the capture thread.
TEST_F(MagnifierTest, SwitchingToAWindowTakesCaptureBackFromTheMagnifier) {
  const HWND app = Window({300, 200, 700, 500}, kPublic);
  auto& capturer = Make(0);
  capturer.SetPrivacySwitch(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return capturer.HasMagnifier() && !capturer.Running(); }));

  capturer.CutoverWindowHwnd(app, false);
  EXPECT_FALSE(capturer.HasMagnifier());
  EXPECT_TRUE(capturer.Running());
  sink_.Forget();
  ASSERT_TRUE(sink_.WaitForMore(3));
  EXPECT_EQ(sink_.Last()->width, 400);
  EXPECT_EQ(sink_.Last()->height, 300);
}

TEST_F(MagnifierTest, ForeignPicturesAreDropped) {
  const HWND w = Window({100, 100, 300, 300});
  std::vector<uint8_t> px(64 * 64 * 4, 7);
  MAGIMAGEHEADER h;
  h.width = 64;
  h.height = 64;
  h.stride = 64 * 4;
  h.cbSize = px.size();
  h.format = kGuidWicPixelFormat32bppRGBA;
  struct Case {
    const char* name;
    HWND target;
    bool privacy;
    GUID format;
    size_t cbSize;
    bool pushed;
  } cases[] = {
      {"desktop", 0, true, h.format, px.size(), true},
      {"window target", w, true, h.format, px.size(), false},
      {"privacy off", 0, false, h.format, px.size(), false},
      {"other format", 0, true, GUID{1, 2, 3, {}}, px.size(), false},
      {"short buffer", 0, true, h.format, px.size() - 4, false},
  };
  for (const auto& c : cases) {
    auto& capturer = Make(c.target);
    if (c.privacy) capturer.SetPrivacySwitch(true);  // "off" is the default; a later off call would restart capture
    sink_.Forget();
    MAGIMAGEHEADER hc = h;
    hc.format = c.format;
    hc.cbSize = c.cbSize;
    capturer.OnImageArrive(hc, px.data());
    if (c.pushed) {
      ASSERT_TRUE(sink_.WaitForMore(1)) << c.name;
      EXPECT_EQ(sink_.Last()->width, 64);
    } else {
      Thread::Sleep(20);
      EXPECT_EQ(sink_.Count(), 0u) << c.name;
    }
    StopCapturer();
  }
}

TEST_F(MagnifierTest, PrivacyCallCounterIsSharedByAllCapturersAndNeverReset) {
  LogCapture log;
  auto& first = Make(0);
  first.SetPrivacySwitch(false);
  first.SetPrivacySwitch(false);  // a second call, whatever came before
  EXPECT_EQ(KelMediaVideoCapturer::PrivacySwitchCalls(), 2);
  EXPECT_TRUE(first.Running());  // restarted by the call
  StopCapturer();

  log.Count("x");
  const int before = log.Count("SetPrivacySwitch 0", 3);
  auto& next = Make(0);
  EXPECT_FALSE(next.Running());
  next.SetPrivacySwitch(false);  // the new chain's set-up call
  EXPECT_EQ(log.Count("SetPrivacySwitch 0", 3), before + 1);
  EXPECT_TRUE(next.Running());   // before the service starts it
  EXPECT_FALSE(next.Start());
  ASSERT_TRUE(sink_.WaitForMore(1));
}

TEST_F(MagnifierTest, TheFirstPrivacyCallOfAProcessOnlySetsTheFlag) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the counter at 0
  EXPECT_EXIT(
      {
        if (KelMediaVideoCapturer::PrivacySwitchCalls() != 0) std::_Exit(2);
        LogCapture log;
        auto& c = Make(0);
        c.SetPrivacySwitch(false);
        const bool quiet = log.Count("SetPrivacySwitch", 3) == 0 && !c.Running() &&
                           log.Count("PrivacySwitchOn:0", 1) == 1;
        c.SetPrivacySwitch(false);
        const bool second = log.Count("SetPrivacySwitch 0", 3) == 1 && c.Running();
        TearDown();  // _Exit skips it, and its named objects must not stay behind
        std::_Exit(quiet && second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
