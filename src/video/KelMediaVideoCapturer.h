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
// thread calls the operations; the magnifier's thread pushes its pictures.
// The pass lock (KelCapturePassLock) is held for a whole capture pass (its
// sleeps and a blocking push included), by CutoverWindowHwnd, release and a
// magnifier push; outside takers get it before the loop's next pass. A push
// that blocks on a full queue is ended by Stop (StopBlocking aborts the
// listener's queue), so Stop always returns promptly.
//
// Its parts: KelCaptureBackEnds (the slots, opened by the platform's
// KelCaptureBackEndFactory), KelCapturePacer (frame slots and in-pass sleeps),
// KelCapturePrivacy (the magnifier hand-off), KelCaptureExtendPath (the
// extended screens), KelCapturePictureSink (frames out), and the watch of the
// cast window, KelCaptureTargetWatch, which reaches the shared KelCaptureState
// only through IKelCaptureWatchTarget.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/WinTypes.h"
#include "platform/magnification/IScreenImageArriveCallback.h"
#include "video/KelCaptureBackEnds.h"
#include "video/KelCaptureExtendPath.h"
#include "video/KelCapturePacer.h"
#include "video/KelCapturePassLock.h"
#include "video/KelCapturePictureSink.h"
#include "video/KelCapturePrivacy.h"
#include "video/KelCaptureState.h"
#include "video/KelCaptureTargetWatch.h"

namespace kelcast {

class ExtendScreenMonitor;

class KelMediaVideoCapturer : public Thread, public IScreenImageArriveCallback {
 public:
  // Capture targets besides real window handles.
  static inline const HWND kTargetDesktop = KelCaptureState::kTargetDesktop;
  static inline const HWND kTargetPhysicalScreen = KelCaptureState::kTargetPhysicalScreen;
  // Passes a missing extended or physical screen is waited for.
  static constexpr int kScreenWaitPasses = KelCaptureExtendPath::kScreenWaitPasses;

  KelMediaVideoCapturer(IKelMediaStreamPlayClient* client, HWND desktopWindow);
  ~KelMediaVideoCapturer() override;

  void SetListener(IKelVideoCaptureListener* listener) { sink_.SetListener(listener); }
  void SetPreviewMode(bool on) { state_.previewMode.store(on); }

  void SetWindowInfo();
  void PrepareCapture();
  void SetCaptureType(bool extend, RECT screen, RECT extended);
  void SetDesireFps(int sdkVersion, bool keepSending, int desireFps);
  void SetPrivacyFilterWindowsVertor(const std::vector<int>& windows);
  void SetPrivacySwitch(bool on);
  void SetPPTMode(bool on);
  // Whether the pictures show the pointer (the service's cursor flag); read
  // by the capture thread before each grab. Off until set.
  void SetCursorVisible(bool visible) { state_.cursorVisible.store(visible); }
  bool CursorVisible() const { return state_.cursorVisible.load(); }
  void Pause();
  void Resume();
  void CutoverWindowHwnd(HWND window, bool extend);
  // True when it removed a magnifier (the capture thread then has ended or is ending).
  bool StopCapture(bool markPrivacy);
  void release();
  // Hands the desktop and extended-screen back ends the stream's time base.
  void SetCaptureTimeBase(int64_t baseMs);

  // A magnifier picture (the magnifier hands them to the sink directly).
  void OnImageArrive(MAGIMAGEHEADER header, void* pixels) override {
    sink_.OnImageArrive(header, pixels);
  }

  // Wakes the capture thread from an in-pass sleep or a blocked push.
  void StopBlocking() override;

  // --- observers (tests, the service)
  HWND Target() const { return state_.target.load(); }
  int64_t FrameInterval() const { return frameInterval_.load(); }
  bool IsPaused() const { return state_.paused.load(); }
  bool IsEnded() const { return state_.ended.load(); }
  bool PrivacyOn() const { return state_.privacyOn.load(); }
  bool HasMagnifier() { return privacy_.HasMagnifier(); }
  RECT WindowRect() { return state_.WindowRect(); }
  RECT DesktopRect() { return state_.DesktopRect(); }
  // Kind of back end in a slot, or -1 when empty (KelCaptureKind values).
  int DesktopBackEnd();
  int RectBackEnd();
  int WindowBackEnd();
  int ExtendBackEnd();
  static int PrivacySwitchCalls();
  KelCaptureTargetWatch& Watch() { return watch_; }
  // Divides the sleeps inside a pass (25, 500, 1000, 1500 ms) so that tests
  // of the long waits finish quickly. 1 by default.
  static void SetPassSleepDivisor(int divisor) { KelCapturePacer::SetSleepDivisor(divisor); }

 protected:
  void WorkingFunc() override;

 private:
  using Clock = KelCapturePacer::Clock;

  // The window pass's state across passes; capture thread only.
  struct WindowLoop {
    KelCaptureImage image;
    bool usingRectBackEnd = false;
    bool sizeChanged = false;
  };

  // One capture pass under the pass lock; true when pacing must be skipped.
  bool CapturePass(WindowLoop& w);
  void PptPass();
  void DesktopPass();
  void ExtendPass();
  void PhysicalPass();
  void WindowPass(WindowLoop& w);
  // SetCaptureType with the pass lock held.
  void ApplyCaptureType(bool extend, RECT screen, RECT extended);
  void OpenExtendCapturer();
  void OpenWindowBackEnd(HWND window, bool byWindow, RECT rect);
  // Takes capture back from the magnifier and runs the capture thread again.
  void ResumeCaptureThread();
  // Captures with `backEnd` into `image`; true (and the frame time noted) with a picture.
  bool Grab(KelWinScreenCapture* backEnd, KelCaptureImage& image);
  static int RotationFromOrientation();

  const std::unique_ptr<ExtendScreenMonitor> extendMonitor_;
  const HWND desktopWindow_;
  const int32_t systemVersion_;
  KelCaptureBackEnds backEnds_;  // guarded by passLock_
  KelCaptureState state_;        // atomics and its own rectangle lock
  KelCapturePassLock passLock_;
  KelCapturePacer pacer_;
  KelCapturePictureSink sink_;
  KelCapturePrivacy privacy_;  // its own lock
  KelCaptureTargetWatch watch_;       // used under passLock_
  KelCaptureExtendPath extend_;       // capture thread, under passLock_
  int32_t lastOrientation_ = -1;                    // capture thread only
  std::atomic<int64_t> frameInterval_{25};          // ms, as configured and logged
  std::atomic<int64_t> frameIntervalNs_{25000000};  // the exact period the loop paces on
};

}  // namespace kelcast
