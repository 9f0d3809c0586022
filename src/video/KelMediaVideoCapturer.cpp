/*
 * Runs the capture thread and the operations by which other threads steer it. WorkingFunc loops
 * over CapturePass, which picks one pass by target and mode; the pass opens its back end if
 * needed, grabs a picture and pushes it to the sink. Operations either set atomics in the shared
 * state, which the loop reads on its next round, or take the pass lock to change back ends between
 * passes. For a private desktop the loop ends once the magnifier has opened, and
 * ResumeCaptureThread later starts it again.
 */
#include "video/KelMediaVideoCapturer.h"

#include <ostream>
#include <thread>

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "platform/display/DisplaySetting.h"
#include "video/KelCastWindow.h"
#include "video/KelScreenOrienMonitor.h"

namespace kelcast {

namespace {

// Process-wide, never reset: the first call comes from the service's set-up,
// every later one (of any capturer) counts as a switch by the user.
std::atomic<int> g_privacySwitchCalls{0};

std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

}  // namespace

// Members are built in the order the header declares them, not the order written here.
// systemVersion_ needs extendMonitor_, and watch_ and extend_ take references to earlier parts, so
// moving a declaration can break construction.
KelMediaVideoCapturer::KelMediaVideoCapturer(IKelMediaStreamPlayClient* client, HWND desktopWindow)
    : extendMonitor_(std::make_unique<ExtendScreenMonitor>()),
      desktopWindow_(desktopWindow),
      systemVersion_(extendMonitor_->GetSystemVersion()),
      backEnds_(systemVersion_, desktopWindow),
      state_(client, backEnds_),
      pacer_(*this),
      sink_(state_, passLock_),
      privacy_(state_),
      watch_(state_),
      extend_(state_, backEnds_, *extendMonitor_, watch_, pacer_, sink_) {}

// The thread is ended first, while the members it uses and this class's overrides still exist;
// only then are the back ends released.
KelMediaVideoCapturer::~KelMediaVideoCapturer() {
  StopWorking();
  Stop();
  release();
  KelCapturePassLock::Outer lock(passLock_);
  backEnds_.ReleaseAll();
}

// ------------------------------------------------------------ configuration

void KelMediaVideoCapturer::SetWindowInfo() {
  const HWND chosen = castWindow.load();
  state_.target.store(chosen);
  if (IsRealCastWindow(chosen)) {
    const std::wstring cls = KelPlatform::Windows().GetClassName(chosen);
    KEL_LOG(1) << "Select window class name " << std::string(cls.begin(), cls.end());
  }
}

void KelMediaVideoCapturer::PrepareCapture() {
  RECT r;
  {
    KelCapturePassLock::Outer lock(passLock_);
    OpenExtendCapturer();
    const HWND target = state_.target.load();
    if (!IsRealCastWindow(target)) return;
    r = watch_.WindowRectangle(target);
    state_.SetWindowRect(r);
    OpenWindowBackEnd(target, true, r);
  }
  // r is copied out of the block so that the host is called with the pass lock released. Screen
  // targets have returned earlier and send no event.
  state_.SendEvent(KelCaptureTargetWatch::kEventRect, r);
}

void KelMediaVideoCapturer::SetCaptureType(bool extend, RECT screen, RECT extended) {
  KelCapturePassLock::Outer lock(passLock_);
  ApplyCaptureType(extend, screen, extended);
}

void KelMediaVideoCapturer::ApplyCaptureType(bool extend, RECT screen, RECT extended) {
  KEL_LOG(1) << "SetCaptureType " << extend;
  state_.extendMode.store(extend);
  state_.SetRect(state_.desktopRect, screen);
  // Stored before the open below, because OpenExtendCapturer reads the rectangle back from the
  // state.
  state_.SetRect(state_.extendRect, extended);
  if (!extend) return;
  if (IsRectZero(extended)) {
    KEL_LOG(1) << "extend rect zero";
    return;
  }
  // The pass lock stays held during this second, so no pass runs and a cutover has to wait for it.
  pacer_.Sleep(1000);
  OpenExtendCapturer();
}

void KelMediaVideoCapturer::SetDesireFps(int sdkVersion, bool keepSending, int desireFps) {
  // Up to version 66 the call changes nothing and only logs. Above it, keepSending false pauses
  // capture and leaves the interval as it was.
  if (sdkVersion > 66) {
    state_.paused.store(!keepSending);
    if (desireFps > 0 && keepSending) {
      // 60 fps gives 16 ms here and 16666666 ns below. The limits turn 300 fps (3 ms) into 5 ms
      // and 1 fps (1000 ms) into 500 ms.
      int64_t interval = 1000 / desireFps;
      if (interval < 5) interval = 5;
      if (interval > 500) interval = 500;
      frameInterval_.store(interval);
      // Paced on the exact period: 1000 / 60 truncated to 16 ms would run at 62.5.
      int64_t intervalNs = 1000000000LL / desireFps;
      if (intervalNs < 5000000LL) intervalNs = 5000000LL;
      if (intervalNs > 500000000LL) intervalNs = 500000000LL;
      frameIntervalNs_.store(intervalNs);
      KEL_LOG(1) << "change desireFps";
    }
  }
  KEL_LOG(1) << "sdkVersion:" << sdkVersion << ",keepSending:" << keepSending
             << ",desireFps:" << desireFps << ",m_desireFps" << frameInterval_.load();
}

void KelMediaVideoCapturer::SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) {
  KEL_LOG(3) << "SetPrivacyFilterWindowsVertor " << windows.size();
  privacy_.SetFilterList(windows);
}

void KelMediaVideoCapturer::SetPrivacySwitch(bool on) {
  privacy_.SetSwitch(on);
  KEL_LOG(1) << "PrivacySwitchOn:" << on;
  // The first call in the process ends here, with its switch value already stored above. Later
  // calls go on, and setting the counter back to 2 keeps it from growing without limit.
  if (g_privacySwitchCalls.fetch_add(1) + 1 < 2) return;
  g_privacySwitchCalls.store(2);
  KEL_LOG(3) << "SetPrivacySwitch " << on;
  if (state_.privacyOn.load()) return;  // the next desktop pass opens the magnifier
  ResumeCaptureThread();
}

void KelMediaVideoCapturer::ResumeCaptureThread() {
  // A removed magnifier means the capture thread has left its loop, or is
  // about to: wait for it to end before starting it again.
  if (StopCapture(false)) Thread::Stop();
  IKelVideoCaptureListener* listener = sink_.Listener();
  if (listener) listener->ClearFrames();  // lifts the abort of StopCapture
  // If no magnifier was removed, the capture thread may still be in its loop, and it is then left
  // running.
  if (!Running()) Thread::Start();
}

void KelMediaVideoCapturer::SetPPTMode(bool on) {
  KEL_LOG(2) << "---------------------set ppt mode";
  state_.pptMode.store(on);
}

void KelMediaVideoCapturer::Pause() {
  KEL_LOG(1) << "Pause capturer";
  state_.paused.store(true);
}

void KelMediaVideoCapturer::Resume() {
  KEL_LOG(1) << "Resume capturer";
  state_.paused.store(false);
}

void KelMediaVideoCapturer::CutoverWindowHwnd(HWND window, bool extend) {
  // Set before waiting for the lock, so that the loop does not begin another pass of the old
  // target in the meantime.
  Pause();
  {
    KelCapturePassLock::Outer lock(passLock_);
    // Under the lock no pass runs, so no frame of the old target can follow.
    IKelVideoCaptureListener* listener = sink_.Listener();
    if (listener) listener->ClearFrames();
    state_.previewMode.store(false);
    // The target changes only while the thread is working. Otherwise the steps below prepare the
    // target already set.
    if (window != state_.target.load() && Working()) {
      state_.target.store(window);
      KEL_LOG(1) << (window == kTargetDesktop ? "Switch Desktop" : "Switch Window");
    }
    const HWND target = state_.target.load();
    if (target == kTargetDesktop) {
      // Only a request is left here; DesktopPass drops and reopens the back end on the capture
      // thread.
      if (!extend) state_.reopenDesktop.store(true);
    } else if (target == kTargetPhysicalScreen) {
      state_.SetRect(state_.physicalRect, RECT{});
    } else {
      const RECT r = watch_.WindowRectangle(target);
      state_.SetWindowRect(r);
      // Under the pass lock: the host hears of the new window before any
      // pass of it runs.
      state_.SendEvent(KelCaptureTargetWatch::kEventRect, r);
      OpenWindowBackEnd(target, true, r);
    }
    // Clears the pause whoever set it, so a cutover also restarts a capture that the host had
    // paused.
    Resume();
  }
  // The magnifier only ever casts the desktop: for a window the capture
  // thread must take over again. Outside the pass lock, which the
  // magnifier's thread takes to push.
  if (!state_.IsScreenTarget() && HasMagnifier() && Working()) ResumeCaptureThread();
}

// The result tells ResumeCaptureThread whether it must wait for the capture thread to end. With
// markPrivacy the loop leaves out plain desktop passes and tries to open the magnifier instead.
bool KelMediaVideoCapturer::StopCapture(bool markPrivacy) {
  const bool removed = privacy_.Stop(sink_.Listener());
  if (markPrivacy) {
    state_.privacyOn.store(true);
    state_.reopenDesktop.store(false);
  }
  return removed;
}

void KelMediaVideoCapturer::release() {
  {
    KelCapturePassLock::Outer lock(passLock_);
    KEL_LOG(1) << "release";
    // Reaches the companion only when the desktop is the target, because PublishWindowRect returns
    // early for any other.
    watch_.PublishWindowRect(RECT{-1, -1, -1, -1});
    backEnds_.ReleaseAll();
  }
  // The magnifier's thread takes the pass lock to push: stop it outside.
  StopCapture(false);
}

void KelMediaVideoCapturer::SetCaptureTimeBase(int64_t baseMs) {
  KelCapturePassLock::Outer lock(passLock_);
  backEnds_.SetTimeBase(baseMs);
}

void KelMediaVideoCapturer::StopBlocking() {
  // The capture thread can be blocked in a sleep, on the pass lock or in a push, and each needs
  // its own wake-up.
  pacer_.Wake();
  passLock_.Wake();
  // Only a running thread can be blocked in a push; once it has ended the
  // listener may already be gone (the destructor stops again).
  IKelVideoCaptureListener* listener = sink_.Listener();
  if (listener && Running()) listener->AbortFrames();
}

// ------------------------------------------------------------ observers

int KelMediaVideoCapturer::DesktopBackEnd() {
  // Waits for the pass lock, so the call can last as long as a whole pass, its sleeps included.
  KelCapturePassLock::Outer lock(passLock_);
  return KelCaptureBackEnds::KindOf(backEnds_.Desktop());
}
int KelMediaVideoCapturer::RectBackEnd() {
  KelCapturePassLock::Outer lock(passLock_);
  return KelCaptureBackEnds::KindOf(backEnds_.Rect());
}
int KelMediaVideoCapturer::WindowBackEnd() {
  KelCapturePassLock::Outer lock(passLock_);
  return KelCaptureBackEnds::KindOf(backEnds_.Window());
}

int KelMediaVideoCapturer::ExtendBackEnd() {
  KelCapturePassLock::Outer lock(passLock_);
  return backEnds_.ExtendKind();
}

int KelMediaVideoCapturer::PrivacySwitchCalls() { return g_privacySwitchCalls.load(); }

// ------------------------------------------------------------ capture loop

void KelMediaVideoCapturer::WorkingFunc() {
  KEL_LOG(1) << "VideoCapturer thread start";
  if (!KelWinScreenCapture::RunDpiMonitorServer())
    KEL_LOG(2) << "Run monitor server failed, continue.";
  pacer_.Restart();
  extend_.Restart();
  // Local to the run, so a restarted thread begins with a fresh window state, while
  // lastOrientation_ is a member and keeps its value.
  WindowLoop window;

  while (Working()) {
    if (state_.privacyOn.load() && state_.target.load() == kTargetDesktop &&
        !state_.extendMode.load()) {
      // Until the magnifier opens, this branch is retried about every millisecond. The flag is
      // read again after the sleep, so a switch cleared meanwhile returns to normal passes.
      Thread::Sleep(1);
      // The magnifier produces the frames from now on.
      if (state_.privacyOn.load() && privacy_.Open(&sink_)) break;
      continue;
    }
    const Clock::time_point roundStart = Clock::now();
    // Read once per round, so a new rate from SetDesireFps applies from the next round.
    const int64_t interval = frameIntervalNs_.load();
    if (!state_.paused.load() && !state_.ended.load()) {
      passLock_.LockPass(*this);
      const bool skipPacing = CapturePass(window);
      passLock_.UnlockPass();
      if (skipPacing) continue;
    } else if (state_.minimisedReported.load() &&
               !KelPlatform::Windows().IsIconic(state_.target.load())) {
      // While capture is paused or ended, the loop still polls a window reported as minimised. The
      // flag is cleared before sending, so one restore gives one event.
      state_.minimisedReported.store(false);
      state_.SendEvent(KelCaptureTargetWatch::kEventRestored, RECT{});
    }
    // Runs after the pass lock is released, which leaves other threads time to take it between
    // passes.
    pacer_.Pace(roundStart, interval);
  }

  state_.reopenDesktop.store(false);
  KEL_LOG(1) << "VideoCapturer thread end";
}

bool KelMediaVideoCapturer::CapturePass(WindowLoop& w) {
  if (state_.pptMode.load()) {
    PptPass();
    return true;
  }
  const HWND target = state_.target.load();
  const bool extend = state_.extendMode.load();
  // Tested first, so a screen target without extend mode gets a plain desktop pass, even when it
  // is the physical screen.
  if (state_.IsScreenTarget() && !extend) {
    DesktopPass();
  } else if (target == kTargetDesktop) {
    ExtendPass();
  } else if (target == kTargetPhysicalScreen) {
    PhysicalPass();
  } else {
    WindowPass(w);
  }
  return false;
}

void KelMediaVideoCapturer::PptPass() {
  KelCaptureImage image;
  if (!state_.extendMode.load()) {
    if (!backEnds_.Desktop()) {
      KEL_LOG(1) << "OpenDesktopCapturer";
      (void)backEnds_.OpenDesktop(state_.DesktopRect());
    }
    if (backEnds_.Desktop() && Grab(backEnds_.Desktop(), image))
      sink_.Push(image, RotationFromOrientation(), false);
  } else if (backEnds_.GrabExtend(image, state_.cursorVisible.load())) {
    // GrabExtend does not go through Grab, so the frame has to be noted here.
    pacer_.NoteFrame();
    sink_.Push(image, RotationFromOrientation(), false);
  }
  // This pass skips the loop's pacing, so the sleep alone limits its rate. It also runs after a
  // failed grab, which keeps the loop from spinning.
  pacer_.Sleep(25);
}

void KelMediaVideoCapturer::DesktopPass() {
  // The exchange uses up the request even when no back end is open, since the open below then
  // creates a new one anyway. A failed open is tried again on the next pass.
  if (state_.reopenDesktop.exchange(false) && backEnds_.Desktop()) backEnds_.DropDesktop();
  if (!backEnds_.Desktop()) {
    KEL_LOG(1) << "OpenDesktopCapturer";
    if (!backEnds_.OpenDesktop(state_.DesktopRect())) return;
  }
  KelCaptureImage image;
  if (Grab(backEnds_.Desktop(), image)) sink_.Push(image, RotationFromOrientation(), false);
}

void KelMediaVideoCapturer::ExtendPass() {
  const KelCaptureExtendPath::Retype retype = extend_.ProbeVirtual();
  // The lock is already held by the pass, hence ApplyCaptureType and not SetCaptureType. It stores
  // the new rectangles before the capture below uses them.
  if (retype.needed) ApplyCaptureType(true, retype.screen, retype.extended);
  extend_.CaptureVirtual();
}

void KelMediaVideoCapturer::PhysicalPass() {
  const KelCaptureExtendPath::Retype retype = extend_.ProbePhysical();
  if (retype.needed) ApplyCaptureType(true, retype.screen, retype.extended);
  extend_.CapturePhysical();
}

void KelMediaVideoCapturer::WindowPass(WindowLoop& w) {
  if (!watch_.CheckWindowExit()) {
    // Slows the loop down while there is no window to grab.
    pacer_.Sleep(500);
    return;
  }
  const HWND target = state_.target.load();
  const int cur = RotationFromOrientation();
  if (cur != lastOrientation_) {
    KEL_LOG(1) << "last orientaion:" << lastOrientation_ << ",current:" << cur;
    // -1 means no orientation was recorded yet: the first pass only stores it and goes on to
    // capture.
    if (lastOrientation_ != -1) {
      lastOrientation_ = cur;
      int width = 0, height = 0;
      DisplaySetting::GetReslution(width, height);
      KEL_LOG(1) << "orientaion to get desktop width:" << width << ",height:" << height;
      if (width > 1200) state_.SetRect(state_.desktopRect, RECT{0, 0, width, height});
      KEL_LOG(1) << "old rect [" << state_.WindowRect() << "]";
      // Only logged, not stored, so WindowsOrRect can still see the difference on the next pass
      // and report the move.
      const RECT now = watch_.WindowRectangle(target);
      KEL_LOG(1) << "orientaion get rect [" << now << "]";
      w.usingRectBackEnd = !w.usingRectBackEnd;  // re-opens the next pass's back end
      watch_.NoteWindowMoved();
      w.sizeChanged = true;
      pacer_.Sleep(1500);
      return;
    }
    lastOrientation_ = cur;
  }

  KelWinScreenCapture* backEnd = nullptr;
  bool byArea = false;
  if (watch_.WindowsOrRect()) {
    // The back end is opened only when capture switches from window to area. The size flag marks
    // the first picture after the switch.
    if (!w.usingRectBackEnd) {
      OpenWindowBackEnd(target, false, state_.WindowRect());
      w.sizeChanged = true;
    }
    w.usingRectBackEnd = true;
    backEnd = backEnds_.Rect();
    byArea = true;
  } else {
    const RECT r = watch_.WindowRectangle(target);
    // Before version 10 the rect slot serves this case too. It is opened once when empty, and
    // usingRectBackEnd stays untouched.
    if (systemVersion_ < 10) {
      if (!backEnds_.Rect()) {
        KEL_LOG(1) << "System Version win78.";
        backEnds_.OpenRect(target, r);
      }
      backEnd = backEnds_.Rect();
    } else {
      if (w.usingRectBackEnd) {
        OpenWindowBackEnd(target, true, state_.WindowRect());
        w.sizeChanged = true;
      }
      w.usingRectBackEnd = false;
      backEnd = backEnds_.Window();
    }
  }
  // A failed grab leaves sizeChanged set, so the mark goes out with the next picture that
  // succeeds.
  if (!backEnd || !Grab(backEnd, w.image)) return;
  if (w.sizeChanged) {
    KEL_LOG(1) << (byArea ? "ratotae capture rect width:" : "ratotae capture windows width:")
               << w.image.width << ",height:" << w.image.height;
  }
  const bool changed = w.sizeChanged;
  w.sizeChanged = false;
  sink_.Push(w.image, -1, changed);
}

// ------------------------------------------------------------ back ends

void KelMediaVideoCapturer::OpenWindowBackEnd(HWND window, bool byWindow, RECT rect) {
  // The target is read again because SetWindowInfo can change it without the pass lock. For a
  // screen target or a null window the slots stay as they are.
  if (!IsRealCastWindow(state_.target.load()) || window == 0) return;
  backEnds_.OpenForWindow(window, byWindow, rect, state_.DesktopRect());
}

void KelMediaVideoCapturer::OpenExtendCapturer() {
  const RECT extendRect = state_.GetRect(state_.extendRect);
  if (IsRectZero(extendRect)) {
    KEL_LOG(1) << "ExtendRect zero";
    return;
  }
  backEnds_.OpenExtend(extendRect);
}

bool KelMediaVideoCapturer::Grab(KelWinScreenCapture* backEnd, KelCaptureImage& image) {
  if (!KelCaptureBackEnds::Grab(*backEnd, image, state_.cursorVisible.load())) return false;
  // Noted only with a picture, so a failed grab does not count as a frame for the pacer.
  pacer_.NoteFrame();
  return true;
}

int KelMediaVideoCapturer::RotationFromOrientation() {
  return KelScreenOrienMonitor::ToDegrees(KelScreenOrienMonitor::GetCurOrientaion());
}

}  // namespace kelcast
