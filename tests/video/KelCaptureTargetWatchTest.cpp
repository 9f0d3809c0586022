/*
 * Tests how the watch measures a window, decides whether it is covered, finds a second physical
 * screen, reads the shared extend memory, publishes the cast rectangle and moves from reporting a
 * window to capturing it by area. Most tests arrange windows, monitors, cursor and ticks on the
 * simulated desktop, then take the watch from a capturer built by Make. That watch belongs to the
 * capturer, so a reference to it ends with the next Make. The last test runs a watch directly over
 * a fake target and checks the calls it receives.
 */
#include "video/KelCaptureTargetWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include "CaptureTestSupport.h"
#include "platform/shm/KelNamedMutex.h"
#include "platform/shm/KelSharedMemory.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

using capturetest::CapturerFixture;
using capturetest::kScreen;

class KelCaptureTargetWatchTest : public CapturerFixture {};

TEST_F(KelCaptureTargetWatchTest, WindowRectangleIsTheCompositorBoundsCutToEvenSize) {
  SimWindowConfig s;
  s.rect = RECT{10, 10, 111, 61};  // 101 x 51
  const HWND odd = sim().AddWindow(s);
  s.rect = RECT{0, 0, 216, 116};
  s.frameInset = 8;               // compositor: 8..208 x 0..108
  const HWND bordered = sim().AddWindow(s);
  // The configuration still carries the inset of 8, yet the full 50 x 50 is expected below: when
  // the compositor gives no bounds, the plain window rectangle is used.
  s.frameBoundsFail = true;
  s.rect = RECT{0, 0, 50, 50};
  const HWND noCompositor = sim().AddWindow(s);

  auto& watch = Make(0).Watch();
  // 101 x 51 becomes 100 x 50 by moving the right and bottom edges in by one; the origin stays at
  // 10, 10.
  EXPECT_EQ(watch.WindowRectangle(odd), (RECT{10, 10, 110, 60}));
  EXPECT_EQ(watch.WindowRectangle(bordered), (RECT{8, 0, 208, 108}));
  EXPECT_EQ(watch.WindowRectangle(noCompositor), (RECT{0, 0, 50, 50}));
}

TEST_F(KelCaptureTargetWatchTest, CoveredTestCases) {
  // Edges on the right and bottom are exclusive. The "beside" case starts at x = 500, exactly
  // where this rectangle ends, so the two share no pixel and the target is not covered.
  const RECT target{100, 100, 500, 400};
  struct Case {
    const char* name;
    RECT targetRect;
    RECT otherRect;       // zero: no other window
    const wchar_t* otherTitle;
    const wchar_t* otherClass;
    // The other window's owner is the target itself, as with a menu; its overlap is then ignored.
    bool otherOwned;
    bool otherBelow;
    bool covered;
  } cases[] = {
      {"alone", target, {}, L"", L"App", false, false, false},
      {"partly off screen", {1800, 100, 2000, 400}, {}, L"", L"App", false, false, true},
      {"overlapped", target, {400, 300, 700, 600}, L"other", L"App", false, false, true},
      {"beside", target, {500, 100, 700, 400}, L"other", L"App", false, false, false},
      {"blue border", target, {90, 90, 510, 410}, L"QZLToolTitle_BlueBorder", L"Qt", false, false, false},
      {"tool title", target, {90, 90, 510, 410}, L"QZLToolTitle", L"Qt", false, false, false},
      {"taskbar", target, {0, 0, 1920, 1080}, L"", L"Shell_TrayWnd", false, false, false},
      {"desktop", target, {0, 0, 1920, 1080}, L"", L"Progman", false, false, false},
      {"owned popup", target, {200, 200, 300, 300}, L"menu", L"App", true, false, false},
      {"below the target", target, {200, 200, 300, 300}, L"other", L"App", false, true, false},
  };
  for (const auto& c : cases) {
    // Windows left from the previous case would overlap this one's target and change the answer.
    sim().Reset();
    HWND other = 0;
    // Stacking follows the order of adding, later windows being on top, so a window meant to lie
    // below has to be added before the target.
    if (!IsRectZero(c.otherRect) && c.otherBelow) other = Window(c.otherRect, 1, c.otherTitle, c.otherClass);
    const HWND w = Window(c.targetRect);
    if (!IsRectZero(c.otherRect) && !c.otherBelow) {
      SimWindowConfig s;
      s.rect = c.otherRect;
      s.title = c.otherTitle;
      s.className = c.otherClass;
      s.owner = c.otherOwned ? w : 0;
      other = sim().AddWindow(s);
    }
    auto& watch = Make(w).Watch();
    EXPECT_EQ(watch.IsCovered(c.targetRect), c.covered) << c.name;
    (void)other;
  }
}

TEST_F(KelCaptureTargetWatchTest, MaximisedTargetAndTheForegroundWindow) {
  const HWND w = Window(kScreen);
  // With a maximised target the foreground window matters as well as overlap, which the checks
  // below show by changing nothing but the foreground window and its title.
  sim().SetZoomed(w, true);
  SimWindowConfig tool;
  tool.rect = RECT{0, 0, 10, 10};  // overlaps nothing that matters
  tool.className = L"Qt5QWindowIcon";
  tool.title = L"QZLToolTitle";
  tool.owner = w;                  // owned: the overlap test would ignore it
  const HWND toolWindow = sim().AddWindow(tool);
  auto& watch = Make(w).Watch();

  sim().SetForegroundWindow(toolWindow);
  EXPECT_TRUE(watch.IsCovered(kScreen));
  // The longer title makes no difference here: a tool window in front of a maximised target still
  // counts as covering it.
  sim().SetTitle(toolWindow, L"QZLToolTitle_ShowThumbnail");
  EXPECT_TRUE(watch.IsCovered(kScreen));
  sim().SetForegroundWindow(w);
  EXPECT_FALSE(watch.IsCovered(kScreen));
  sim().SetForegroundWindow(HandleFromNumber<HWND>(0x5555));  // no window
  EXPECT_FALSE(watch.IsCovered(kScreen));
}

TEST_F(KelCaptureTargetWatchTest, TaskbarHoverCoversUntilHalfASecondAfterLeaving) {
  const RECT r{100, 100, 500, 400};
  const HWND w = Window(r);
  SimWindowConfig tray;
  tray.rect = RECT{0, 1040, 1920, 1080};
  tray.className = L"Shell_TrayWnd";
  const HWND trayWindow = sim().AddWindow(tray);
  SimWindowConfig buttons;
  buttons.rect = RECT{100, 1040, 800, 1080};
  buttons.className = L"MSTaskListWClass";
  // The button list is a child of the taskbar. The cursor position 200, 1060 used below lies
  // inside both, while neither rectangle touches the target, so the cursor alone causes the
  // covered answer.
  buttons.parent = trayWindow;
  sim().AddWindow(buttons);
  auto& watch = Make(w).Watch();

  EXPECT_FALSE(watch.IsCovered(r));
  sim().SetCursorPos(POINT{200, 1060});
  EXPECT_TRUE(watch.IsCovered(r));
  sim().SetCursorPos(POINT{1000, 500});
  EXPECT_TRUE(watch.IsCovered(r));  // the preview lingers
  // 400 ticks after leaving is still within the half second; the further 200 make 600, which is
  // past it.
  sim().AdvanceTicks(400);
  EXPECT_TRUE(watch.IsCovered(r));
  sim().AdvanceTicks(200);
  EXPECT_FALSE(watch.IsCovered(r));
  // A second call checks that the expired hover does not come back.
  EXPECT_FALSE(watch.IsCovered(r));
}

TEST_F(KelCaptureTargetWatchTest, PhysicalScreenSearch) {
  SimMonitorConfig sharing;
  sharing.name = L"\\\\.\\DISPLAY5";
  sharing.deviceString = L"Sharing Monitor";
  sharing.deviceId = L"root\\wvmd";
  sharing.stateFlags = kDisplayAttachedToDesktop;
  sharing.mode = {1920, 0, 1280, 720, 0};
  SimMonitorConfig second;
  second.name = L"\\\\.\\DISPLAY2";
  second.stateFlags = kDisplayAttachedToDesktop;
  second.mode = {-1600, 0, 1600, 900, 0};
  // Copies the position and size of the second monitor, so the cleared attached flag is what must
  // rule this one out.
  SimMonitorConfig detached = second;
  detached.name = L"\\\\.\\DISPLAY3";
  detached.stateFlags = 0;

  auto& watch = Make(0).Watch();
  EXPECT_EQ(watch.FindPhysicalExtendScreen(), RECT{}) << "primary only";
  sim().AddMonitor(sharing);
  EXPECT_EQ(watch.FindPhysicalExtendScreen(), RECT{}) << "primary and the virtual display";
  sim().AddMonitor(detached);
  EXPECT_EQ(watch.FindPhysicalExtendScreen(), RECT{}) << "a detached one does not count";
  sim().AddMonitor(second);
  // The rectangle is the position plus the size: -1600 + 1600 gives a right edge of 0, and 0 + 900
  // a bottom edge of 900. The primary, virtual and detached monitors are all present and passed
  // over.
  EXPECT_EQ(watch.FindPhysicalExtendScreen(), (RECT{-1600, 0, 0, 900}));
}

TEST_F(KelCaptureTargetWatchTest, ExtendMemoryIsReadAndATestTextErased) {
  auto& watch = Make(0).Watch();
  // Removes the name first, so that the read has no mapping to open and must return an empty text.
  KelSharedMemory::Unlink(KelCaptureTargetWatch::kExtendMemory);
  EXPECT_EQ(watch.ReadExtendMemory(), "");  // "OpenMapping Error.------"

  auto memory = KelSharedMemory::Create(KelCaptureTargetWatch::kExtendMemory, 1024);
  auto mutex = KelNamedMutex::Create(KelCaptureTargetWatch::kExtendMutex);
  ASSERT_NE(memory, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::strcpy(reinterpret_cast<char*>(memory->Data()), "busy");
  EXPECT_EQ(watch.ReadExtendMemory(), "busy");
  EXPECT_EQ(memory->Data()[0], 'b');
  std::strcpy(reinterpret_cast<char*>(memory->Data()), "test");
  // The text is returned before it is erased. Erasing sets the first byte to zero, which is enough
  // to make the next read empty, whereas "busy" above stayed in place.
  EXPECT_EQ(watch.ReadExtendMemory(), "test");
  EXPECT_EQ(memory->Data()[0], 0);
  EXPECT_EQ(watch.ReadExtendMemory(), "");

  // An unterminated text stops at 255 characters.
  std::memset(memory->Data(), 'x', 1024);
  EXPECT_EQ(watch.ReadExtendMemory().size(), 255u);

  // A holder that never lets go (a companion that died holding it): one full
  // wait, then reads go on without waiting and still see the text. It holds
  // the mutex on a thread of its own: a Windows mutex lets its owner in again.
  std::promise<void> held, release;
  std::thread holder([&] {
    EXPECT_TRUE(mutex->Lock(1000));
    held.set_value();
    release.get_future().wait();
    mutex->Unlock();
  });
  // Wait until the other thread really owns the mutex; otherwise the read could take it first and
  // no timeout would be logged.
  held.get_future().wait();
  std::strcpy(reinterpret_cast<char*>(memory->Data()), "gone");
  LogCapture log;
  EXPECT_EQ(watch.ReadExtendMemory(), "gone");
  EXPECT_EQ(log.Count("extend memory mutex wait timed out", 3), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.ReadExtendMemory(), "gone");
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(KelCaptureTargetWatch::kExtendMutexWaitMs));
  // Must come before the join, because the holder waits for this promise before it unlocks and
  // ends.
  release.set_value();
  holder.join();
  KelSharedMemory::Unlink(KelCaptureTargetWatch::kExtendMemory);
  KelNamedMutex::Unlink(KelCaptureTargetWatch::kExtendMutex);
}

TEST_F(KelCaptureTargetWatchTest, RectangleIsPublishedOnlyWhileTheDesktopIsCast) {
  // Opens the mapping by name on each call, as another process would, and tells a missing mapping
  // from an empty text.
  auto read = [](const char* name) {
    auto m = KelSharedMemory::Open(name);
    return m ? std::string(reinterpret_cast<char*>(m->Data())) : std::string("<none>");
  };
  auto& capturer = Make(0);
  capturer.Watch().PublishWindowRect(RECT{1, 2, 3, 4});
  EXPECT_EQ(read("ApplicationWindowRectLeft"), "1");
  EXPECT_EQ(read("ApplicationWindowRectBottom"), "4");
  // This left value makes the watch drop the whole rectangle, not just one edge: the top still
  // reads 2 instead of 5.
  capturer.Watch().PublishWindowRect(RECT{static_cast<int32_t>(0xCCCCCCCC), 5, 6, 7});
  EXPECT_EQ(read("ApplicationWindowRectTop"), "2");  // unchanged
  // Releasing the capturer overwrites the published edges with -1, so that readers do not go on
  // using an old rectangle.
  capturer.release();
  EXPECT_EQ(read("ApplicationWindowRectLeft"), "-1");
  EXPECT_EQ(read("ApplicationWindowRectRight"), "-1");

  const HWND w = Window(RECT{10, 10, 20, 20});
  Make(w).Watch().WindowRectangle(w);
  // Still the -1 from the release. Had measuring a cast window published its rectangle, this would
  // read 10.
  EXPECT_EQ(read("ApplicationWindowRectLeft"), "-1");
}

// The watch needs no capturer: a fake target records what it is told.
class FakeWatchTarget : public IKelCaptureWatchTarget {
 public:
  explicit FakeWatchTarget(HWND target) : target_(target) {}
  HWND Target() const override { return target_; }
  bool InPreviewMode() const override { return false; }
  bool CaptureEnded() const override { return false; }
  RECT WindowRect() override { return windowRect_; }
  RECT DesktopRect() override { return kScreen; }
  // WindowRect returns what is stored here, so the test can see which rectangle the watch settled
  // on.
  void SetWindowRect(const RECT& rect) override { windowRect_ = rect; }
  // Counts the calls and ignores the rectangle; the test needs to know just whether a reopen was
  // asked for.
  void ReopenWindowCapture(const RECT&) override { ++reopened_; }
  void PauseMinimised() override { paused_ = true; }
  void SendWindowEvent(int event, const RECT& rect) override {
    events_.push_back({event, rect});
  }

  struct Sent {
    int event;
    RECT rect;
  };
  HWND target_;
  // Starts at zero, which differs from the test window's rectangle, so the first pass finds a
  // change.
  RECT windowRect_{};
  int reopened_ = 0;
  bool paused_ = false;
  std::vector<Sent> events_;
};

TEST_F(KelCaptureTargetWatchTest, StillWindowIsReportedThenCapturedByAreaAfterSixPasses) {
  const RECT r{100, 100, 500, 400};
  const HWND w = Window(r);
  FakeWatchTarget target(w);
  KelCaptureTargetWatch watch(target);

  EXPECT_FALSE(watch.WindowsOrRect());  // new rectangle: moved
  ASSERT_EQ(target.events_.size(), 1u);
  EXPECT_EQ(target.events_[0].event, KelCaptureTargetWatch::kEventMoved);
  EXPECT_EQ(target.WindowRect(), r);
  // Starts at one for the pass already made and grows with each further pass that returns false.
  // With six still passes, the seventh call is thus the first to return true. The limit of 20 ends
  // the test if the watch never gets there.
  int stillPasses = 1;
  while (!watch.WindowsOrRect()) ASSERT_LT(++stillPasses, 20);
  EXPECT_EQ(stillPasses, KelCaptureTargetWatch::kStillPassesForRect);
  // The still passes in between sent nothing: after the first move come just the two events of the
  // switch to area capture.
  ASSERT_EQ(target.events_.size(), 3u);
  EXPECT_EQ(target.events_[1].event, KelCaptureTargetWatch::kEventRect);
  EXPECT_EQ(target.events_[1].rect, r);
  EXPECT_EQ(target.events_[2].event, KelCaptureTargetWatch::kEventOnTop);
  // The left value is 0 here rather than the window's 100; the other three are the window's own
  // edges.
  EXPECT_EQ(target.events_[2].rect, (RECT{0, 100, 500, 400}));

  // Minimising after the switch makes the pass return false again and pauses the target, without
  // asking for the window capture to be reopened.
  sim().SetIconic(w, true);
  EXPECT_FALSE(watch.WindowsOrRect());
  EXPECT_TRUE(target.paused_);
  EXPECT_EQ(target.events_.back().event, KelCaptureTargetWatch::kEventMinimised);
  EXPECT_EQ(target.reopened_, 0);
}

}  // namespace
