// First stage of the casting video chain: grabs 32-bit pictures (B,G,R,A in
// memory) of the desktop, one window, the virtual extended screen or a
// second physical screen at a paced rate and pushes one private copy of each
// into the transcoder's queue.
//
// Owner: the casting service. It creates the capturer, sets the listener and
// configures it (SetDesireFps, SetPrivacyFilterWindowsVertor,
// SetPrivacySwitch, SetWindowInfo, SetCaptureType, PrepareCapture), hands the
// back ends the stream's time base (SetCaptureTimeBase), then Start()s the
// thread. To stop it calls StopWorking, StopCapture(true) and Stop, then
// deletes it; the destructor releases every back end once.
//
// Threads: the capture thread runs WorkingFunc; the service's or host's
// thread calls the operations; the magnifier's thread calls OnImageArrive.
// captureMutex_ is held for a whole capture pass (its sleeps and a blocking
// push included), by CutoverWindowHwnd, release and OnImageArrive while it
// pushes; extendMutex_ is only taken under captureMutex_ or alone, never the
// other way round. A push that blocks on a full queue is ended by Stop
// (StopBlocking aborts the listener's queue), so Stop always returns promptly.
//
// The watch of the cast window (events to the host, the covered test, the
// published rectangle, the extended-screen probes) is KelCaptureTargetWatch,
// which reaches this object only through IKelCaptureWatchTarget.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/WinTypes.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "platform/magnification/IScreenImageArriveCallback.h"
#include "video/KelCaptureTargetWatch.h"

class ExtendScreenMonitor;
class MagnificationCapturer;

class KelMediaVideoCapturer : public Thread,
                              public IScreenImageArriveCallback,
                              private IKelCaptureWatchTarget {
 public:
  // Capture targets besides real window handles.
  static constexpr HWND kTargetDesktop = 0;
  static constexpr HWND kTargetPhysicalScreen = 1;
  // Passes a missing extended or physical screen is waited for.
  static constexpr int kScreenWaitPasses = 320;

  KelMediaVideoCapturer(IKelMediaStreamPlayClient* client, HWND desktopWindow);
  ~KelMediaVideoCapturer() override;

  void SetListener(IKelVideoCaptureListener* listener) { listener_.store(listener); }
  void SetPreviewMode(bool on) { previewMode_.store(on); }

  void SetWindowInfo();
  void PrepareCapture();
  void SetCaptureType(bool extend, RECT screen, RECT extended);
  void SetDesireFps(int sdkVersion, bool keepSending, int desireFps);
  void SetPrivacyFilterWindowsVertor(const std::vector<int>& windows);
  void SetPrivacySwitch(bool on);
  void SetPPTMode(bool on);
  // Whether the pictures show the pointer (the service's cursor flag); read
  // by the capture thread before each grab. Off until set.
  void SetCursorVisible(bool visible) { cursorVisible_.store(visible); }
  bool CursorVisible() const { return cursorVisible_.load(); }
  void Pause();
  void Resume();
  void CutoverWindowHwnd(HWND window, bool extend);
  // True when it removed a magnifier (the capture thread then has ended or is ending).
  bool StopCapture(bool markPrivacy);
  void release();
  // Hands the desktop and extended-screen back ends the stream's time base.
  void SetCaptureTimeBase(int64_t baseMs);

  void OnImageArrive(MAGIMAGEHEADER header, void* pixels) override;

  // Wakes the capture thread from an in-pass sleep or a blocked push.
  void StopBlocking() override;

  // --- observers (tests, the service)
  HWND Target() const override { return target_.load(); }
  int64_t FrameInterval() const { return frameInterval_.load(); }
  bool IsPaused() const { return paused_.load(); }
  bool IsEnded() const { return ended_.load(); }
  bool PrivacyOn() const { return privacyOn_.load(); }
  bool HasMagnifier();
  RECT WindowRect() override;
  RECT DesktopRect() override;
  // Kind of back end in a slot, or -1 when empty (KelCaptureKind values).
  int DesktopBackEnd();
  int RectBackEnd();
  int WindowBackEnd();
  int ExtendBackEnd();
  static int PrivacySwitchCalls();
  KelCaptureTargetWatch& Watch() { return watch_; }
  // Divides the sleeps inside a pass (25, 500, 1000, 1500 ms) so that tests
  // of the long waits finish quickly. 1 by default.
  static void SetPassSleepDivisor(int divisor);

 protected:
  void WorkingFunc() override;

 private:
  using Clock = std::chrono::steady_clock;

  struct LoopState {
    KelCaptureImage image;
    int extendWait = 0;
    int physicalMissing = 0;
    bool usingRectBackEnd = false;
    bool sizeChanged = false;
  };

  // One capture pass under captureMutex_; true when pacing must be skipped.
  bool CapturePass(LoopState& s);
  void PptPass();
  void DesktopPass();
  void ExtendPass(LoopState& s);
  void PhysicalPass(LoopState& s);
  void ExtendCapture(LoopState& s);
  void ExtendMemoryWait(LoopState& s);
  void WindowPass(LoopState& s);
  void Pace(Clock::time_point roundStart, int64_t intervalNs, Clock::time_point& deadline);

  bool OpenDesktopCapturer(HWND window, RECT rect);
  void OpenRectCapturer(HWND window, RECT rect);
  bool OpenWindowCapturer(HWND window, RECT rect);
  void OpenCapturerWindowOrRect(HWND window, bool byWindow, RECT rect);
  void OpenExtendCapturer();
  // Lines logged by OpenScreenBackEnd; null logs nothing.
  struct BackEndLines {
    const char* dxgiOpened;
    const char* dxgiFailed;
    const char* gdiOpened;
    const char* gdiFailed;
  };
  // The screen-area open sequence: DXGI duplication of the main monitor when
  // `tryDxgi` (the GDI copy when it does not open), else the GDI copy of
  // `gdiWindow` at once. The slot keeps what it opened; a GDI copy that does
  // not open stays too (its passes produce nothing). True when one opened.
  bool OpenScreenBackEnd(KelWinScreenCapture*& slot, bool tryDxgi, HWND window, HWND gdiWindow,
                         RECT rect, const BackEndLines& lines);
  bool OpenMagnifierCapture();
  // Takes capture back from the magnifier and runs the capture thread again.
  void ResumeCaptureThread();
  bool Windows8OrGreater() const { return systemVersion_ >= 8; }
  void OnBackEndOpened();  // EnableDwmScale and the orientation care flag

  // Captures with `backEnd` into `image`; true (and lastFrameTime_ set) with a picture.
  bool Grab(KelWinScreenCapture* backEnd, KelCaptureImage& image);
  void PushPicture(const KelCaptureImage& image, int rotation, bool sizeChanged);
  static int RotationFromOrientation();
  static void DestroyBackEnd(KelWinScreenCapture*& backEnd);
  void PassSleep(int milliseconds);
  void SendEvent(int event, const RECT& rect);
  // IKelCaptureWatchTarget, for the watch.
  bool InPreviewMode() const override { return previewMode_.load(); }
  bool CaptureEnded() const override { return ended_.load(); }
  void SetWindowRect(const RECT& rect) override { SetRect(windowRect_, rect); }
  void ReopenWindowCapture(const RECT& rect) override;
  void PauseMinimised() override;
  void SendWindowEvent(int event, const RECT& rect) override { SendEvent(event, rect); }
  void SetRect(RECT& field, const RECT& value);
  RECT GetRect(const RECT& field);

  std::atomic<IKelVideoCaptureListener*> listener_{nullptr};
  IKelMediaStreamPlayClient* const client_;
  std::unique_ptr<ExtendScreenMonitor> extendMonitor_;
  KelWinScreenCapture* desktopCapture_ = nullptr;  // guarded by captureMutex_
  KelWinScreenCapture* rectCapture_ = nullptr;     // guarded by captureMutex_
  KelWinScreenCapture* windowCapture_ = nullptr;   // guarded by captureMutex_
  KelWinScreenCapture* extendCapture_ = nullptr;   // guarded by extendMutex_
  MagnificationCapturer* magnifier_ = nullptr;     // guarded by magnifierMutex_
  std::recursive_mutex captureMutex_;  // recursive: configuration operations also run inside a pass
  // Every taker of captureMutex_ other than the capture loop goes through
  // OuterLock, and the loop lets them in before it locks again: a mutex is not
  // fair, and a loop that re-locks at once (a pass that overran its slot, the
  // presentation pass) would otherwise starve a target switch or a release.
  std::atomic<int> lockWaiters_{0};
  class OuterLock {
   public:
    explicit OuterLock(KelMediaVideoCapturer& c) : c_(c) {
      ++c_.lockWaiters_;
      c_.captureMutex_.lock();
      --c_.lockWaiters_;
    }
    ~OuterLock() { c_.captureMutex_.unlock(); }
    OuterLock(const OuterLock&) = delete;
    OuterLock& operator=(const OuterLock&) = delete;

   private:
    KelMediaVideoCapturer& c_;
  };
  std::mutex extendMutex_;
  std::mutex rectMutex_;     // guards the four rectangles against torn reads
  RECT desktopRect_;         // guarded by rectMutex_
  RECT extendRect_;          // guarded by rectMutex_
  RECT windowRect_;          // guarded by rectMutex_
  RECT physicalRect_;        // guarded by rectMutex_
  std::atomic<bool> paused_{false};
  std::atomic<bool> ended_{false};
  std::atomic<bool> extendMode_{false};
  std::atomic<HWND> target_{0};
  const HWND desktopWindow_;
  std::atomic<bool> previewMode_{false};
  const int32_t systemVersion_;
  std::atomic<bool> minimisedReported_{false};
  std::atomic<bool> pptMode_{false};
  std::atomic<bool> cursorVisible_{false};
  int32_t lastOrientation_ = -1;    // capture thread only
  std::atomic<int64_t> frameInterval_{25};             // ms, as configured and logged
  std::atomic<int64_t> frameIntervalNs_{25000000};     // the exact period the loop paces on
  std::atomic<bool> privacyOn_{false};
  std::atomic<bool> reopenDesktop_{false};
  std::vector<int> privacyWindows_;  // guarded by magnifierMutex_

  std::mutex magnifierMutex_;
  std::atomic<Clock::rep> lastFrameTime_{0};  // ns on Clock, capture thread writes
  std::mutex sleepMutex_;
  std::condition_variable sleepWake_;
  KelCaptureTargetWatch watch_;
};
