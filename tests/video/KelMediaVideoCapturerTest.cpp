#include "video/KelMediaVideoCapturer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "CaptureTestSupport.h"
#include "frame/MediaClock.h"
#include "platform/display/KelMachineHelper.h"
#include "platform/shm/KelNamedMutex.h"
#include "platform/shm/KelSharedMemory.h"
#include "support/LogCapture.h"
#include "video/KelScreenOrienMonitor.h"

using namespace kelcast;

namespace {

using capturetest::CapturerFixture;
using capturetest::kScreen;
using capturetest::PixelAt;
using capturetest::WaitUntil;
using Kind = KelCaptureKind;
using Watch = KelCaptureTargetWatch;

int Pictures(Kind k) { return KelCaptureFaults::Get(k).pictures; }

class KelMediaVideoCapturerTest : public CapturerFixture {};

TEST_F(KelMediaVideoCapturerTest, DesireFpsTable) {
  struct Case {
    int sdk;
    bool keepSending;
    int fps;
    int64_t interval;
    bool paused;
  } cases[] = {
      {67, true, 30, 33, false},  {67, true, 1000, 5, false}, {67, true, 1, 500, false},
      {67, true, 0, 25, false},   {66, true, 30, 25, false},  {66, false, 30, 25, false},
      {67, false, 30, 25, true},  {67, true, 200, 5, false},  {67, true, 3, 333, false},
  };
  for (const auto& c : cases) {
    auto& capturer = Make(0);
    LogCapture log;
    capturer.SetDesireFps(c.sdk, c.keepSending, c.fps);
    EXPECT_EQ(capturer.FrameInterval(), c.interval) << c.sdk << "/" << c.fps;
    EXPECT_EQ(capturer.IsPaused(), c.paused) << c.sdk << "/" << c.fps;
    EXPECT_EQ(log.Count("sdkVersion:" + std::to_string(c.sdk) + ",keepSending:" +
                        std::to_string(c.keepSending) + ",desireFps:" + std::to_string(c.fps) +
                        ",m_desireFps" + std::to_string(c.interval), 1),
              1);
  }
}

TEST_F(KelMediaVideoCapturerTest, DesktopFramesArePrivateCopiesWithStampsAndRotation) {
  auto& capturer = Make(0);
  capturer.SetCaptureTimeBase(MediaClock::NowMs() - 20000);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(3));
  auto frames = sink_.Frames();
  const auto& a = frames[frames.size() - 2];
  const auto& b = frames.back();
  EXPECT_EQ(a->width, 1920);
  EXPECT_EQ(a->height, 1080);
  EXPECT_EQ(a->size, 1920 * 1080 * 4);
  EXPECT_EQ(a->rotation, 0);
  EXPECT_GE(a->timeStamp, 20000u);
  EXPECT_NE(a->data, b->data);
  EXPECT_NE(SimDesktop::ReadCounter(a->data), SimDesktop::ReadCounter(b->data));
  EXPECT_EQ(capturer.DesktopBackEnd(), static_cast<int>(Kind::kDXGI));
  EXPECT_EQ(log.Count("VideoCapturer thread start", 1), 1);
  EXPECT_EQ(log.Count("Init DXGI SUCCESS", 1), 1);
  EXPECT_TRUE(KelScreenOrienMonitor::CareOrientation());

  // A rotated primary display marks the frames.
  sim().RotateMonitor(0, 1);
  ASSERT_TRUE(WaitUntil([&] { auto f = sink_.Last(); return f && f->rotation == 90; }));
  sim().RotateMonitor(0, 0);
  StopCapturer();
  EXPECT_EQ(log.Count("VideoCapturer thread end", 1), 1);
}

TEST_F(KelMediaVideoCapturerTest, DxgiFailureFallsBackToGdiAndBothFailingGivesNothing) {
  KelCaptureFaults::FailInit(Kind::kDXGI);
  auto& capturer = Make(0);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(capturer.DesktopBackEnd(), static_cast<int>(Kind::kGDI));
  EXPECT_EQ(log.Count("Init DXGI Failed", 3), 1);
  EXPECT_EQ(log.Count("DeskTop init GDI success", 1), 1);
  EXPECT_EQ(Pictures(Kind::kDXGI), 0);
  StopCapturer();

  KelCaptureFaults::FailInit(Kind::kGDI);
  sink_.Forget();
  auto& second = Make(0);
  ASSERT_TRUE(second.Start());
  ASSERT_TRUE(WaitUntil([&] { return log.Count("DeskTop init GDI failed", 3) == 1; }));
  Thread::Sleep(150);
  EXPECT_EQ(sink_.Count(), 0u);
  EXPECT_TRUE(second.Running());  // the loop goes on
  // A back end whose Capture fails yields no frame either, and nothing else.
  StopCapturer();
}

TEST_F(KelMediaVideoCapturerTest, RunDpiMonitorServerFailureIsOnlyLogged) {
  KelCaptureFaults::FailDpiMonitorServer(true);
  auto& capturer = Make(0);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(1));
  EXPECT_EQ(log.Count("Run monitor server failed, continue.", 2), 1);
}

TEST_F(KelMediaVideoCapturerTest, StillUncoveredWindowMovesFromPrintWindowToItsAreaOnTheSixthPass) {
  const HWND w = Window({100, 100, 500, 400});
  auto& capturer = Make(w);
  EXPECT_EQ(client_.Codes(), (std::vector<int>{Watch::kEventRect}));
  EXPECT_EQ(capturer.WindowBackEnd(), static_cast<int>(Kind::kPrintWindow));
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([] { return Pictures(Kind::kGDI) >= 2; }));
  EXPECT_EQ(Pictures(Kind::kPrintWindow), 5);
  EXPECT_EQ(capturer.RectBackEnd(), static_cast<int>(Kind::kGDI));
  const auto events = client_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, Watch::kEventOnTop);
  EXPECT_EQ(events[1].left, 0);
  EXPECT_EQ(events[1].top, 100);
  EXPECT_EQ(events[1].right, 500);

  // Frames: window size, no rotation; the first of each back end says its size changed.
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() >= 7; }));  // the queue may still hold some
  auto frames = sink_.Frames();
  EXPECT_EQ(frames[0]->width, 400);
  EXPECT_EQ(frames[0]->height, 300);
  EXPECT_EQ(frames[0]->rotation, -1);
  EXPECT_FALSE(frames[1]->sizeChanged);
  EXPECT_TRUE(frames[5]->sizeChanged);  // first by area
  EXPECT_FALSE(frames[6]->sizeChanged);

  // A move: event 6, PrintWindow again, then event 1 once it is still.
  client_.Clear();
  const int printed = Pictures(Kind::kPrintWindow);
  sim().MoveWindow(w, RECT{200, 150, 600, 450});
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventRect) == 1; }));
  auto ev = client_.Events();
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].event, Watch::kEventMoved);
  EXPECT_EQ(ev[0].left, 200);
  EXPECT_EQ(ev[0].bottom, 450);
  EXPECT_EQ(ev[1].event, Watch::kEventRect);
  ASSERT_TRUE(WaitUntil([&] { return Pictures(Kind::kPrintWindow) >= printed + 5; }));
  EXPECT_EQ(capturer.WindowRect(), (RECT{200, 150, 600, 450}));
}

TEST_F(KelMediaVideoCapturerTest, CoveringAndUncoveringTheWindowSendsEvents) {
  const HWND w = Window({100, 100, 500, 400});
  auto& capturer = Make(w);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventOnTop) == 1; }));
  const HWND cover = Window({300, 300, 700, 700}, 0xFF00FF00, L"other");
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventCovered) == 1; }));
  // Covered: the window's own content, not the cover.
  const int printed = Pictures(Kind::kPrintWindow);
  ASSERT_TRUE(WaitUntil([&] { return Pictures(Kind::kPrintWindow) > printed + 2; }));
  ASSERT_TRUE(sink_.WaitForMore(6));  // past anything the queue held from before
  auto f = sink_.Last();
  ASSERT_TRUE(f);
  EXPECT_EQ(PixelAt(*f, 350, 250), 0xFFFF0000u);

  // A blue border around it does not count.
  sim().DestroyWindow(cover);
  SimWindowConfig border;
  border.rect = RECT{95, 95, 505, 405};
  border.title = L"QZLToolTitle_BlueBorder";
  sim().AddWindow(border);
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventOnTop) == 2; }));
}

TEST_F(KelMediaVideoCapturerTest, MinimiseSendsTenAndPausesRestoreSendsEleven) {
  const HWND w = Window({100, 100, 500, 400});
  auto& capturer = Make(w);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  sim().SetIconic(w, true);
  ASSERT_TRUE(WaitUntil([&] { return capturer.IsPaused(); }));
  Thread::Sleep(100);
  EXPECT_EQ(client_.CountOf(Watch::kEventMinimised), 1);
  const size_t frames = sink_.Count();
  Thread::Sleep(100);
  EXPECT_EQ(sink_.Count(), frames);
  EXPECT_EQ(client_.CountOf(Watch::kEventRestored), 0);

  sim().SetIconic(w, false);
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventRestored) == 1; }));
  EXPECT_TRUE(capturer.IsPaused());  // the host resumes
  capturer.Resume();
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(client_.CountOf(Watch::kEventRestored), 1);
}

TEST_F(KelMediaVideoCapturerTest, ClosedWindowIsReportedEveryPass) {
  const HWND w = Window({100, 100, 500, 400});
  KelMediaVideoCapturer::SetPassSleepDivisor(10);
  auto& capturer = Make(w);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(1));
  sim().SetVisible(w, false);
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventGone) >= 3; }));
  EXPECT_GE(log.Count("Window is close", 3), 3);
}

TEST_F(KelMediaVideoCapturerTest, RotatingTheScreenReopensTheWindowBackEnd) {
  const HWND w = Window({100, 100, 500, 400});
  KelMediaVideoCapturer::SetPassSleepDivisor(100);
  auto& capturer = Make(w);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([] { return Pictures(Kind::kGDI) >= 1; }));  // settled on the area
  const int printWindows = KelCaptureFaults::Get(Kind::kPrintWindow).created;
  sim().RotateMonitor(0, 2);
  ASSERT_TRUE(WaitUntil([&] { return log.Count("last orientaion:0,current:180", 1) == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return log.Count("orientaion get rect [100,100,500,400]", 1) == 1; }));
  EXPECT_EQ(log.Count("orientaion to get desktop width:1920,height:1080", 1), 1);
  EXPECT_EQ(log.Count("old rect [100,100,500,400]", 1), 1);
  // Still and uncovered, yet the back end is opened anew and says so.
  ASSERT_TRUE(WaitUntil([&] { return log.Count("ratotae capture", 1) >= 2; }));
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kPrintWindow).created, printWindows);
  sim().RotateMonitor(0, 0);
}

TEST_F(KelMediaVideoCapturerTest, PreviewFollowsTheWindowByPrintWindowWithoutEvents) {
  const HWND w = Window({100, 100, 500, 400}, 0xFFFF0000, L"app", L"Notepad");
  LogCapture log;
  auto& capturer = Make(w);
  EXPECT_EQ(log.Count("Select window class name Notepad", 1), 1);
  capturer.SetPreviewMode(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(8));
  EXPECT_EQ(Pictures(Kind::kGDI), 0);  // never by area while previewing
  const int windows = KelCaptureFaults::Get(Kind::kPrintWindow).created;
  sim().MoveWindow(w, RECT{0, 0, 200, 100});
  ASSERT_TRUE(WaitUntil([&] { return KelCaptureFaults::Get(Kind::kPrintWindow).created == windows + 1; }));
  ASSERT_TRUE(sink_.WaitForMore(6));
  EXPECT_EQ(sink_.Last()->width, 200);
  EXPECT_EQ(client_.Codes(), (std::vector<int>{Watch::kEventRect}));  // only the set-up's

  // A switch ends the preview: the watch and its events start.
  capturer.CutoverWindowHwnd(w, false);
  ASSERT_TRUE(WaitUntil([&] { return client_.CountOf(Watch::kEventOnTop) == 1; }));
  EXPECT_EQ(client_.CountOf(Watch::kEventRect), 2);
}

TEST_F(KelMediaVideoCapturerTest, FullScreenWindowClosesTheDesktopBackEnd) {
  const HWND w = Window(kScreen);
  auto& capturer = Make(0);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return capturer.DesktopBackEnd() == static_cast<int>(Kind::kDXGI); }));
  LogCapture log;
  castWindow.store(w);
  capturer.CutoverWindowHwnd(w, false);
  EXPECT_EQ(capturer.Target(), w);
  ASSERT_TRUE(WaitUntil([&] { return capturer.RectBackEnd() == static_cast<int>(Kind::kDXGI); }));
  EXPECT_EQ(capturer.DesktopBackEnd(), -1);
  EXPECT_EQ(log.Count("PrimaryDesktopCapture DestroyCapturer", 1), 1);
  EXPECT_EQ(log.Count("Switch Window", 1), 1);
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(sink_.Last()->width, 1920);
}

TEST_F(KelMediaVideoCapturerTest, OldSystemsCaptureWindowsByArea) {
  ExtendScreenMonitor::SetSystemVersion(7);
  const HWND w = Window({100, 100, 500, 400});
  Window({300, 300, 700, 700}, 0xFF00FF00, L"cover");  // covered all along
  LogCapture log;
  auto& capturer = Make(w);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(3));
  EXPECT_EQ(capturer.RectBackEnd(), static_cast<int>(Kind::kGDI));  // no DXGI before Windows 8
  EXPECT_EQ(Pictures(Kind::kPrintWindow), 0);
  EXPECT_GE(log.Count("System Version win78.", 1), 1);
  // By area: the cover is in the picture.
  EXPECT_EQ(PixelAt(*sink_.Last(), 350, 250), 0xFF00FF00u);
}

TEST_F(KelMediaVideoCapturerTest, CutoverToTheDesktopReopensItsBackEndUnlessExtended) {
  auto& capturer = Make(0);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kDXGI).created, 1);
  const int clears = sink_.clears();

  capturer.CutoverWindowHwnd(0, true);
  EXPECT_EQ(sink_.clears(), clears + 1);
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kDXGI).created, 1);

  capturer.CutoverWindowHwnd(0, false);
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kDXGI).created, 2);
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kDXGI).destroyed, 1);
  EXPECT_FALSE(capturer.IsPaused());
}

TEST_F(KelMediaVideoCapturerTest, NoFrameOfTheOldTargetFollowsTheNewOne) {
  const HWND w = Window({100, 100, 300, 200});
  auto& capturer = Make(0);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(3));
  for (int i = 0; i < 3; ++i) {
    for (HWND next : {w, HWND(0)}) {
      castWindow.store(next);
      capturer.CutoverWindowHwnd(next, false);
      sink_.Forget();
      ASSERT_TRUE(sink_.WaitForMore(4));
      auto frames = sink_.Frames();
      const int width = next ? 200 : 1920;
      // The first one may have left the queue just before the switch.
      for (size_t k = 1; k < frames.size(); ++k)
        EXPECT_EQ(frames[k]->width, width) << "switch " << i << " frame " << k;
    }
  }
}

TEST_F(KelMediaVideoCapturerTest, PhysicalScreenMissingForMoreThan320PassesEndsTheCapture) {
  SimMonitorConfig sharing;
  sharing.name = L"\\\\.\\DISPLAY5";
  sharing.deviceString = L"Sharing Monitor";
  sharing.deviceId = L"root\\wvmd";
  sharing.stateFlags = kDisplayAttachedToDesktop;
  sharing.mode = {1920, 0, 1280, 720, 0};
  sim().AddMonitor(sharing);
  KelMediaVideoCapturer::SetPassSleepDivisor(1500);
  auto& capturer = Make(KelMediaVideoCapturer::kTargetPhysicalScreen, true, RECT{});
  capturer.SetDesireFps(67, true, 200);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return capturer.IsEnded(); }, 30000));
  EXPECT_TRUE(capturer.IsPaused());
  Thread::Sleep(100);
  EXPECT_EQ(client_.CountOf(Watch::kEventGone), 1);
  EXPECT_EQ(log.Count("Physics Screen remove", 1), 1);
  EXPECT_EQ(sink_.Count(), 0u);
  capturer.Resume();  // ended stays: no frames again
  Thread::Sleep(100);
  EXPECT_EQ(sink_.Count(), 0u);
}

TEST_F(KelMediaVideoCapturerTest, PhysicalScreenIsCapturedThroughTheExtendBackEnd) {
  SimMonitorConfig second;
  second.name = L"\\\\.\\DISPLAY2";
  second.stateFlags = kDisplayAttachedToDesktop;
  second.mode = {1920, 0, 1280, 720, 0};
  sim().AddMonitor(second);
  KelMediaVideoCapturer::SetPassSleepDivisor(100);
  auto& capturer = Make(KelMediaVideoCapturer::kTargetPhysicalScreen, true, RECT{});
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(capturer.ExtendBackEnd(), static_cast<int>(Kind::kGDI));
  EXPECT_EQ(sink_.Last()->width, 1280);
  EXPECT_EQ(sink_.Last()->height, 720);
  EXPECT_EQ(sink_.Last()->rotation, -1);
}

TEST_F(KelMediaVideoCapturerTest, ExtendedScreenFallsBackToTheDesktopRectangle) {
  KelMediaVideoCapturer::SetPassSleepDivisor(1000);
  KelSharedMemory::Unlink(Watch::kExtendMemory);
  auto& capturer = Make(0, true, RECT{});
  capturer.SetDesireFps(67, true, 200);
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(1, 30000));
  EXPECT_EQ(log.Count("start extend timeout ,change to desktop", 1), 1);
  EXPECT_GE(log.Count("read extend memory", 1), 320);
  EXPECT_EQ(sink_.Last()->width, 1920);
  EXPECT_EQ(capturer.ExtendBackEnd(), static_cast<int>(Kind::kGDI));
}

TEST_F(KelMediaVideoCapturerTest, CompanionTextInTheSharedMemoryMeansTheDesktopAtOnce) {
  KelMediaVideoCapturer::SetPassSleepDivisor(100);
  auto memory = KelSharedMemory::Create(Watch::kExtendMemory, 4096);
  auto mutex = KelNamedMutex::Create(Watch::kExtendMutex);
  ASSERT_TRUE(memory && mutex);
  std::strcpy(reinterpret_cast<char*>(memory->Data()), "test");
  auto& capturer = Make(0, true, RECT{});
  LogCapture log;
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(1, 10000));
  EXPECT_EQ(memory->Data()[0], 0);  // erased after reading
  EXPECT_EQ(log.Count("start extend timeout ,change to desktop", 1), 1);
  EXPECT_LE(log.Count("read extend memory", 1), 3);
  KelSharedMemory::Unlink(Watch::kExtendMemory);
  KelNamedMutex::Unlink(Watch::kExtendMutex);
}

TEST_F(KelMediaVideoCapturerTest, VirtualExtendedScreenIsCaptured) {
  SimMonitorConfig sharing;
  sharing.name = L"\\\\.\\DISPLAY5";
  sharing.deviceString = L"Sharing Monitor";
  sharing.deviceId = L"root\\wvmd";
  sharing.stateFlags = kDisplayAttachedToDesktop;
  sharing.mode = {1920, 0, 1280, 720, 0};
  sim().AddMonitor(sharing);
  KelMediaVideoCapturer::SetPassSleepDivisor(100);
  auto& capturer = Make(0, true, RECT{1920, 0, 3200, 720});
  EXPECT_EQ(capturer.ExtendBackEnd(), static_cast<int>(Kind::kGDI));
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  EXPECT_EQ(sink_.Last()->width, 1280);
  EXPECT_EQ(KelCaptureFaults::Get(Kind::kDXGI).created, 0);
}

TEST_F(KelMediaVideoCapturerTest, PptModeCapturesTheDesktopWithoutPacing) {
  auto& capturer = Make(0);
  capturer.SetPPTMode(true);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(3));
  EXPECT_EQ(sink_.Last()->width, 1920);
  EXPECT_EQ(sink_.Last()->rotation, 0);
}

TEST_F(KelMediaVideoCapturerTest, StopEndsAPushBlockedOnAFullQueue) {
  capturetest::FrameSink stuck(false);  // nobody pops
  auto& capturer = Make(0);
  capturer.SetListener(&stuck);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([&] { return stuck.QueuedFrames() == 5; }));
  Thread::Sleep(50);
  const auto start = std::chrono::steady_clock::now();
  StopCapturer();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(KelMediaVideoCapturerTest, EveryBackEndIsReleasedOnce) {
  const HWND w = Window({100, 100, 500, 400});
  auto& capturer = Make(w);
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(WaitUntil([] { return Pictures(Kind::kGDI) >= 1; }));
  capturer.StopWorking();
  capturer.StopCapture(true);
  capturer.Stop();
  capturer.release();  // the service may release first; the destructor releases again
  capturer_.reset();
  for (Kind k : {Kind::kDXGI, Kind::kGDI, Kind::kPrintWindow}) {
    const auto c = KelCaptureFaults::Get(k);
    EXPECT_EQ(c.releases, c.created) << static_cast<int>(k);
    EXPECT_EQ(c.destroyed, c.created) << static_cast<int>(k);
  }
  EXPECT_GE(KelCaptureFaults::Get(Kind::kPrintWindow).created, 1);
}

TEST_F(KelMediaVideoCapturerTest, PacingHoldsTheRequestedRate) {
  auto& capturer = Make(0);
  // 250 ms: room to wait even when a ThreadSanitizer build shares a loaded
  // machine and a pass takes well over 100 ms.
  capturer.SetDesireFps(67, true, 4);
  const int begins = sim().TimerPeriodBegins();
  ASSERT_TRUE(capturer.Start());
  ASSERT_TRUE(sink_.WaitForMore(2));
  const size_t first = sink_.Count();
  Thread::Sleep(2500);
  const size_t n = sink_.Count() - first;
  // Loose bounds: the machine is shared. Each pass lasts the interval less
  // 1.5 ms (10.1 frames in 2.5 s), so it is never much faster, and slower
  // only by what a pass overruns the interval.
  EXPECT_GE(n, 6u);  // twice the interval would give 5
  EXPECT_LE(n, 11u);
  // The waits run with the raised timer resolution, restored after each.
  EXPECT_GT(sim().TimerPeriodBegins(), begins);
  StopCapturer();
  EXPECT_EQ(sim().TimerPeriodBegins(), sim().TimerPeriodEnds());
}

}  // namespace
