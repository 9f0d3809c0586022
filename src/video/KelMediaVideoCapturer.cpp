#include "video/KelMediaVideoCapturer.h"

#include <thread>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/KelPlatform.h"
#include "platform/capture/KelDXGIScreenCapture.h"
#include "platform/capture/KelGDIScreenCapture.h"
#include "platform/capture/KelPrintWindowCapture.h"
#include "platform/display/DisplaySetting.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "platform/display/KelMachineHelper.h"
#include "video/KelCastWindow.h"
#include "video/KelScreenOrienMonitor.h"
#include "video/KelVideoStageTimes.h"
#include "video/MagnificationCapturer.h"

namespace {

// Process-wide, never reset: the first call comes from the service's set-up,
// every later one (of any capturer) counts as a switch by the user.
std::atomic<int> g_privacySwitchCalls{0};
std::atomic<int> g_passSleepDivisor{1};

std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

int KindOf(const KelWinScreenCapture* backEnd) {
  return backEnd ? static_cast<int>(backEnd->Kind()) : -1;
}

}  // namespace

KelMediaVideoCapturer::KelMediaVideoCapturer(IKelMediaStreamPlayClient* client, HWND desktopWindow)
    : client_(client),
      extendMonitor_(new ExtendScreenMonitor()),
      desktopWindow_(desktopWindow),
      systemVersion_(extendMonitor_->GetSystemVersion()),
      watch_(*this) {}

KelMediaVideoCapturer::~KelMediaVideoCapturer() {
  StopWorking();
  Stop();
  release();
  OuterLock lock(*this);
  DestroyBackEnd(windowCapture_);
  DestroyBackEnd(rectCapture_);
  DestroyBackEnd(desktopCapture_);
  std::lock_guard<std::mutex> extendLock(extendMutex_);
  DestroyBackEnd(extendCapture_);
}

// ------------------------------------------------------------ configuration

void KelMediaVideoCapturer::SetWindowInfo() {
  const HWND chosen = castWindow.load();
  target_.store(chosen);
  if (IsRealCastWindow(chosen)) {
    const std::wstring cls = KelPlatform::Windows().GetClassName(chosen);
    KEL_LOG(1) << "Select window class name " << std::string(cls.begin(), cls.end());
  }
}

void KelMediaVideoCapturer::PrepareCapture() {
  OuterLock lock(*this);
  OpenExtendCapturer();
  const HWND target = target_.load();
  if (!IsRealCastWindow(target)) return;
  const RECT r = watch_.WindowRectangle(target);
  SetRect(windowRect_, r);
  SendEvent(KelCaptureTargetWatch::kEventRect, r);
  OpenCapturerWindowOrRect(target, true, r);
}

void KelMediaVideoCapturer::SetCaptureType(bool extend, RECT screen, RECT extended) {
  OuterLock lock(*this);
  KEL_LOG(1) << "SetCaptureType " << extend;
  extendMode_.store(extend);
  SetRect(desktopRect_, screen);
  SetRect(extendRect_, extended);
  if (!extend) return;
  if (IsRectZero(extended)) {
    KEL_LOG(1) << "extend rect zero";
    return;
  }
  PassSleep(1000);
  OpenExtendCapturer();
}

void KelMediaVideoCapturer::SetDesireFps(int sdkVersion, bool keepSending, int desireFps) {
  if (sdkVersion > 66) {
    paused_.store(!keepSending);
    if (desireFps > 0 && keepSending) {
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
  std::lock_guard<std::mutex> lock(magnifierMutex_);
  privacyWindows_ = windows;
  if (magnifier_) magnifier_->SetFilterList(privacyWindows_);
}

void KelMediaVideoCapturer::SetPrivacySwitch(bool on) {
  {
    // Under magnifierMutex_: the capture thread re-checks the flag there
    // before it opens a magnifier, so a switch-off cannot slip between.
    std::lock_guard<std::mutex> lock(magnifierMutex_);
    privacyOn_.store(on);
  }
  KEL_LOG(1) << "PrivacySwitchOn:" << on;
  if (g_privacySwitchCalls.fetch_add(1) + 1 < 2) return;
  g_privacySwitchCalls.store(2);
  KEL_LOG(3) << "SetPrivacySwitch " << on;
  if (privacyOn_.load()) return;  // the next desktop pass opens the magnifier
  ResumeCaptureThread();
}

void KelMediaVideoCapturer::ResumeCaptureThread() {
  // A removed magnifier means the capture thread has left its loop, or is
  // about to: wait for it to end before starting it again.
  if (StopCapture(false)) Thread::Stop();
  IKelVideoCaptureListener* listener = listener_.load();
  if (listener) listener->ClearFrames();  // lifts the abort the stops set
  if (!Running()) Thread::Start();
}

void KelMediaVideoCapturer::SetPPTMode(bool on) {
  KEL_LOG(2) << "---------------------set ppt mode";
  pptMode_.store(on);
}

void KelMediaVideoCapturer::Pause() {
  KEL_LOG(1) << "Pause capturer";
  paused_.store(true);
}

void KelMediaVideoCapturer::Resume() {
  KEL_LOG(1) << "Resume capturer";
  paused_.store(false);
}

void KelMediaVideoCapturer::CutoverWindowHwnd(HWND window, bool extend) {
  Pause();
  {
    OuterLock lock(*this);
    // Under the lock no pass runs, so no frame of the old target can follow.
    IKelVideoCaptureListener* listener = listener_.load();
    if (listener) listener->ClearFrames();
    previewMode_.store(false);
    if (window != target_.load() && Working()) {
      target_.store(window);
      KEL_LOG(1) << (window == kTargetDesktop ? "Switch Desktop" : "Switch Window");
    }
    const HWND target = target_.load();
    if (target == kTargetDesktop) {
      if (!extend) reopenDesktop_.store(true);
    } else if (target == kTargetPhysicalScreen) {
      SetRect(physicalRect_, RECT{});
    } else {
      const RECT r = watch_.WindowRectangle(target);
      SetRect(windowRect_, r);
      SendEvent(KelCaptureTargetWatch::kEventRect, r);
      OpenCapturerWindowOrRect(target, true, r);
    }
    Resume();
  }
  // The magnifier only ever casts the desktop: for a window the capture
  // thread must take over again. Outside captureMutex_, which the
  // magnifier's thread takes to push.
  const HWND now = target_.load();
  if (now != kTargetDesktop && now != kTargetPhysicalScreen && HasMagnifier() && Working())
    ResumeCaptureThread();
}

bool KelMediaVideoCapturer::StopCapture(bool markPrivacy) {
  MagnificationCapturer* magnifier = nullptr;
  {
    std::lock_guard<std::mutex> lock(magnifierMutex_);
    std::swap(magnifier, magnifier_);
  }
  if (magnifier) {
    // A picture push blocked on a full queue holds the magnifier's thread;
    // the join below would wait for it forever. Callers that go on casting
    // clear the queue afterwards, which lifts the abort.
    IKelVideoCaptureListener* listener = listener_.load();
    if (listener) listener->AbortFrames();
    // Stop the loop first and keep the thread id until the join, so that the
    // stop's wake-up reaches the message loop even when WM_QUIT came early.
    magnifier->StopWorking();
    const DWORD thread = magnifier->ThreadId();
    if (thread) KelMagnificationApi::PostThreadMessage(thread, kWmQuit);
    magnifier->Stop();
    magnifier->ForgetThreadId();
    delete magnifier;
    KEL_LOG(3) << "StopCapture";
  }
  if (markPrivacy) {
    privacyOn_.store(true);
    reopenDesktop_.store(false);
  }
  return magnifier != nullptr;
}

void KelMediaVideoCapturer::release() {
  {
    OuterLock lock(*this);
    KEL_LOG(1) << "release";
    watch_.PublishWindowRect(RECT{-1, -1, -1, -1});
    // Released back ends are destroyed at once, so that a later release (the
    // destructor's) does not release them a second time.
    DestroyBackEnd(windowCapture_);
    DestroyBackEnd(rectCapture_);
    {
      std::lock_guard<std::mutex> extendLock(extendMutex_);
      DestroyBackEnd(extendCapture_);
    }
    DestroyBackEnd(desktopCapture_);
  }
  // The magnifier's thread takes captureMutex_ to push: stop it outside.
  StopCapture(false);
}

void KelMediaVideoCapturer::SetCaptureTimeBase(int64_t baseMs) {
  OuterLock lock(*this);
  if (desktopCapture_) desktopCapture_->SetTimeBase(baseMs);
  std::lock_guard<std::mutex> extendLock(extendMutex_);
  if (extendCapture_) extendCapture_->SetTimeBase(baseMs);
  // Back ends opened later (window, rect, re-opened ones) count from it too.
  KelWinScreenCapture::SetDefaultTimeBase(baseMs);
}

void KelMediaVideoCapturer::StopBlocking() {
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    sleepWake_.notify_all();
  }
  // Only a running thread can be blocked in a push; once it has ended the
  // listener may already be gone (the destructor stops again).
  IKelVideoCaptureListener* listener = listener_.load();
  if (listener && Running()) listener->AbortFrames();
}

// ------------------------------------------------------------ observers

bool KelMediaVideoCapturer::HasMagnifier() {
  std::lock_guard<std::mutex> lock(magnifierMutex_);
  return magnifier_ != nullptr;
}

RECT KelMediaVideoCapturer::WindowRect() { return GetRect(windowRect_); }
RECT KelMediaVideoCapturer::DesktopRect() { return GetRect(desktopRect_); }

int KelMediaVideoCapturer::DesktopBackEnd() {
  OuterLock lock(*this);
  return KindOf(desktopCapture_);
}
int KelMediaVideoCapturer::RectBackEnd() {
  OuterLock lock(*this);
  return KindOf(rectCapture_);
}
int KelMediaVideoCapturer::WindowBackEnd() {
  OuterLock lock(*this);
  return KindOf(windowCapture_);
}
int KelMediaVideoCapturer::ExtendBackEnd() {
  std::lock_guard<std::mutex> lock(extendMutex_);
  return KindOf(extendCapture_);
}

int KelMediaVideoCapturer::PrivacySwitchCalls() { return g_privacySwitchCalls.load(); }
void KelMediaVideoCapturer::SetPassSleepDivisor(int divisor) {
  g_passSleepDivisor.store(divisor < 1 ? 1 : divisor);
}

// ------------------------------------------------------------ capture loop

void KelMediaVideoCapturer::WorkingFunc() {
  KEL_LOG(1) << "VideoCapturer thread start";
  if (!KelWinScreenCapture::RunDpiMonitorServer())
    KEL_LOG(2) << "Run monitor server failed, continue.";
  lastFrameTime_.store(Clock::now().time_since_epoch().count());
  LoopState state;
  Clock::time_point deadline{};  // end of the current frame slot

  while (Working()) {
    if (privacyOn_.load() && target_.load() == kTargetDesktop && !extendMode_.load()) {
      Thread::Sleep(1);
      if (privacyOn_.load() && OpenMagnifierCapture()) break;  // it produces the frames now
      continue;
    }
    const Clock::time_point roundStart = Clock::now();
    const int64_t interval = frameIntervalNs_.load();
    if (!paused_.load() && !ended_.load()) {
      while (lockWaiters_.load() > 0 && Working())
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      std::lock_guard<std::recursive_mutex> lock(captureMutex_);
      if (CapturePass(state)) continue;
    } else if (minimisedReported_.load() && !KelPlatform::Windows().IsIconic(target_.load())) {
      minimisedReported_.store(false);
      SendEvent(KelCaptureTargetWatch::kEventRestored, RECT{});
    }
    Pace(roundStart, interval, deadline);
  }

  reopenDesktop_.store(false);
  KEL_LOG(1) << "VideoCapturer thread end";
}

void KelMediaVideoCapturer::Pace(Clock::time_point roundStart, int64_t intervalNs,
                                 Clock::time_point& deadline) {
  // Frame slots follow each other on the steady clock (slot k ends at slot
  // k-1's end + interval), so the rate is the requested one whatever a pass
  // costs; the wait still ends 1.5 ms before the slot's end so that the next
  // capture is not late by the wake-up time. Measuring each pass from its own
  // start instead makes every pass 1.5 ms short (42.5 frames per second for
  // 40). A pass that overran its slot starts a new schedule rather than
  // bursting to catch up.
  const auto interval = std::chrono::nanoseconds(intervalNs);
  deadline += interval;
  if (deadline <= roundStart || deadline > roundStart + 2 * interval)
    deadline = roundStart + interval;
  const int64_t d = lastFrameTime_.load() - roundStart.time_since_epoch().count();
  const auto now = Clock::now();
  if (d >= intervalNs || now >= deadline) {
    std::this_thread::yield();
    return;
  }
  // One timed sleep for most of the wait (Stop wakes it), then yields for the
  // last stretch, which a timed wake-up can overshoot. Yielding all the way
  // woke the thread some 15 000 times a second.
  constexpr auto kYieldStretch = std::chrono::microseconds(300);
  const auto wakeUp = deadline - std::chrono::microseconds(1500);
  IProcessSystem& processes = KelPlatform::Processes();
  processes.TimeBeginPeriod(1);
  if (wakeUp - kYieldStretch > now) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    sleepWake_.wait_until(lock, wakeUp - kYieldStretch, [this] { return !Working(); });
  }
  while (Working() && Clock::now() < wakeUp) std::this_thread::yield();
  processes.TimeEndPeriod(1);
}

bool KelMediaVideoCapturer::CapturePass(LoopState& s) {
  if (pptMode_.load()) {
    PptPass();
    return true;
  }
  const HWND target = target_.load();
  const bool extend = extendMode_.load();
  if ((target == kTargetDesktop || target == kTargetPhysicalScreen) && !extend) {
    DesktopPass();
  } else if (target == kTargetDesktop) {
    ExtendPass(s);
  } else if (target == kTargetPhysicalScreen) {
    PhysicalPass(s);
  } else {
    WindowPass(s);
  }
  return false;
}

void KelMediaVideoCapturer::PptPass() {
  KelCaptureImage image;
  if (!extendMode_.load()) {
    if (!desktopCapture_) {
      KEL_LOG(1) << "OpenDesktopCapturer";
      OpenDesktopCapturer(desktopWindow_, DesktopRect());
    }
    if (desktopCapture_ && Grab(desktopCapture_, image))
      PushPicture(image, RotationFromOrientation(), false);
  } else {
    bool got = false;
    {
      std::lock_guard<std::mutex> extendLock(extendMutex_);
      got = extendCapture_ && Grab(extendCapture_, image);
    }
    if (got) PushPicture(image, RotationFromOrientation(), false);
  }
  PassSleep(25);
}

void KelMediaVideoCapturer::DesktopPass() {
  if (reopenDesktop_.exchange(false) && desktopCapture_) DestroyBackEnd(desktopCapture_);
  if (!desktopCapture_) {
    KEL_LOG(1) << "OpenDesktopCapturer";
    if (!OpenDesktopCapturer(desktopWindow_, DesktopRect())) return;
  }
  KelCaptureImage image;
  if (Grab(desktopCapture_, image)) PushPicture(image, RotationFromOrientation(), false);
}

void KelMediaVideoCapturer::ExtendPass(LoopState& s) {
  const RECT r =
      extendMonitor_->GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
  if (IsRectZero(r) && s.extendWait > kScreenWaitPasses) {
    KEL_LOG(1) << "start extend timeout ,change to desktop";
    s.extendWait = 0;
    const RECT desktop = DesktopRect();
    SetRect(extendRect_, desktop);
    SetCaptureType(true, desktop, desktop);
  }
  if (!IsRectZero(r) && r != GetRect(extendRect_)) {
    s.extendWait = 0;
    SetRect(extendRect_, r);
    KEL_LOG(1) << r;
    SetCaptureType(true, DesktopRect(), r);
  }
  if (IsRectZero(GetRect(extendRect_))) {
    ++s.extendWait;
    ExtendMemoryWait(s);
    return;
  }
  ExtendCapture(s);
}

void KelMediaVideoCapturer::ExtendMemoryWait(LoopState& s) {
  if (s.extendWait < kScreenWaitPasses && !watch_.ReadExtendMemory().empty()) {
    // The companion reports a problem: give up waiting and cast the desktop.
    PassSleep(1000);
    s.extendWait = 10000;
  }
  KEL_LOG(1) << "read extend memory";
  PassSleep(25);
}

void KelMediaVideoCapturer::PhysicalPass(LoopState& s) {
  if (IsRectZero(GetRect(physicalRect_))) PassSleep(1500);
  const RECT r = watch_.FindPhysicalExtendScreen();
  if (IsRectZero(r)) {
    if (++s.physicalMissing > kScreenWaitPasses) {
      s.physicalMissing = 0;
      KEL_LOG(1) << "Physics Screen remove";
      ended_.store(true);
      paused_.store(true);
      SendEvent(KelCaptureTargetWatch::kEventGone, RECT{});
    }
  } else {
    s.physicalMissing = 0;
    if (r != GetRect(physicalRect_)) {
      s.extendWait = 0;
      SetRect(physicalRect_, r);
      SetCaptureType(true, DesktopRect(), r);
    }
  }
  ExtendCapture(s);
}

void KelMediaVideoCapturer::ExtendCapture(LoopState& s) {
  KelCaptureImage image;
  bool got = false;
  {
    std::lock_guard<std::mutex> extendLock(extendMutex_);
    got = extendCapture_ && Grab(extendCapture_, image);
  }
  if (!got) return;
  if (image.width < 1 || image.height < 1) {
    ++s.extendWait;
    ExtendMemoryWait(s);
    return;
  }
  s.extendWait = 0;
  PushPicture(image, -1, false);
}

void KelMediaVideoCapturer::WindowPass(LoopState& s) {
  if (!watch_.CheckWindowExit()) {
    PassSleep(500);
    return;
  }
  const HWND target = target_.load();
  const int cur = RotationFromOrientation();
  if (cur != lastOrientation_) {
    KEL_LOG(1) << "last orientaion:" << lastOrientation_ << ",current:" << cur;
    if (lastOrientation_ != -1) {
      lastOrientation_ = cur;
      int w = 0, h = 0;
      DisplaySetting::GetReslution(w, h);
      KEL_LOG(1) << "orientaion to get desktop width:" << w << ",height:" << h;
      if (w > 1200) SetRect(desktopRect_, RECT{0, 0, w, h});
      KEL_LOG(1) << "old rect [" << WindowRect() << "]";
      const RECT now = watch_.WindowRectangle(target);
      KEL_LOG(1) << "orientaion get rect [" << now << "]";
      s.usingRectBackEnd = !s.usingRectBackEnd;  // re-opens the next pass's back end
      watch_.NoteWindowMoved();
      s.sizeChanged = true;
      PassSleep(1500);
      return;
    }
    lastOrientation_ = cur;
  }

  KelWinScreenCapture* backEnd = nullptr;
  bool byArea = false;
  if (watch_.WindowsOrRect()) {
    if (!s.usingRectBackEnd) {
      OpenCapturerWindowOrRect(target, false, WindowRect());
      s.sizeChanged = true;
    }
    s.usingRectBackEnd = true;
    backEnd = rectCapture_;
    byArea = true;
  } else {
    const RECT r = watch_.WindowRectangle(target);
    if (systemVersion_ < 10) {
      if (!rectCapture_) {
        KEL_LOG(1) << "System Version win78.";
        OpenRectCapturer(target, r);
      }
      backEnd = rectCapture_;
    } else {
      if (s.usingRectBackEnd) {
        OpenCapturerWindowOrRect(target, true, WindowRect());
        s.sizeChanged = true;
      }
      s.usingRectBackEnd = false;
      backEnd = windowCapture_;
    }
  }
  if (!backEnd || !Grab(backEnd, s.image)) return;
  if (s.sizeChanged) {
    KEL_LOG(1) << (byArea ? "ratotae capture rect width:" : "ratotae capture windows width:")
               << s.image.width << ",height:" << s.image.height;
  }
  const bool changed = s.sizeChanged;
  s.sizeChanged = false;
  PushPicture(s.image, -1, changed);
}

// ------------------------------------------------------------ back ends

void KelMediaVideoCapturer::OnBackEndOpened() {
  KelMachineHelper::EnableDwmScale();
  KelScreenOrienMonitor::SetCareOrientaion(true);
}

bool KelMediaVideoCapturer::OpenScreenBackEnd(KelWinScreenCapture*& slot, bool tryDxgi,
                                              HWND window, HWND gdiWindow, RECT rect,
                                              const BackEndLines& lines) {
  if (tryDxgi) {
    auto* dxgi = new KelDXGIScreenCapture();
    dxgi->monitorName = DisplaySetting::GetMainMonitorName();
    slot = dxgi;
    if (dxgi->Init(window, rect)) {
      if (lines.dxgiOpened) KEL_LOG(1) << lines.dxgiOpened;
      OnBackEndOpened();
      return true;
    }
    if (lines.dxgiFailed) KEL_LOG(3) << lines.dxgiFailed;
    DestroyBackEnd(slot);
  }
  slot = new KelGDIScreenCapture();
  if (slot->Init(gdiWindow, rect)) {
    if (lines.gdiOpened) KEL_LOG(1) << lines.gdiOpened;
    return true;
  }
  if (lines.gdiFailed) KEL_LOG(3) << lines.gdiFailed;
  return false;
}

bool KelMediaVideoCapturer::OpenDesktopCapturer(HWND window, RECT rect) {
  if (desktopCapture_) return true;
  return OpenScreenBackEnd(desktopCapture_, Windows8OrGreater(), window, window, rect,
                           {"Init DXGI SUCCESS", "Init DXGI Failed", "DeskTop init GDI success",
                            "DeskTop init GDI failed"});
}

void KelMediaVideoCapturer::OpenRectCapturer(HWND window, RECT rect) {
  DestroyBackEnd(rectCapture_);
  OpenScreenBackEnd(rectCapture_, Windows8OrGreater(), window, window, rect,
                    {"Rect init DXGI success", "Rect init DXGI failed", "Rect init GDI success",
                     "Rect init GDI failed"});
}

bool KelMediaVideoCapturer::OpenWindowCapturer(HWND window, RECT rect) {
  DestroyBackEnd(windowCapture_);
  windowCapture_ = new KelPrintWindowCapture();
  if (windowCapture_->Init(window, rect)) {
    KelWinScreenCapture::RunDpiMonitorServer();
    KEL_LOG(1) << "Window init PrintWindow success";
    return true;
  }
  KEL_LOG(3) << "Window init PrintWindow failed";
  return false;
}

void KelMediaVideoCapturer::OpenCapturerWindowOrRect(HWND window, bool byWindow, RECT rect) {
  if (!IsRealCastWindow(target_.load()) || window == 0) return;
  if (systemVersion_ < 10) {
    KEL_LOG(1) << "System Version win78.";
    OpenRectCapturer(window, rect);
    return;
  }
  if (byWindow) {
    OpenWindowCapturer(window, rect);
    return;
  }
  DestroyBackEnd(rectCapture_);
  // A full-screen window: the screen area is the desktop, one duplication is
  // enough; any other area is copied with GDI.
  const bool fullScreen = rect == DesktopRect();
  if (fullScreen && desktopCapture_) {
    KEL_LOG(1) << "PrimaryDesktopCapture DestroyCapturer";
    DestroyBackEnd(desktopCapture_);
  }
  OpenScreenBackEnd(rectCapture_, fullScreen, window, desktopWindow_, rect,
                    {nullptr, nullptr, "Rect init GDI success", "Rect init GDI failed"});
}

void KelMediaVideoCapturer::ReopenWindowCapture(const RECT& rect) {
  OpenCapturerWindowOrRect(target_.load(), true, rect);
}

void KelMediaVideoCapturer::PauseMinimised() {
  paused_.store(true);
  minimisedReported_.store(true);
}

void KelMediaVideoCapturer::OpenExtendCapturer() {
  const RECT extendRect = GetRect(extendRect_);
  if (IsRectZero(extendRect)) {
    KEL_LOG(1) << "ExtendRect zero";
    return;
  }
  std::lock_guard<std::mutex> lock(extendMutex_);
  DestroyBackEnd(extendCapture_);
  auto* gdi = new KelGDIScreenCapture();
  gdi->monitorName = DisplaySetting::GetMainMonitorName();
  gdi->extendScreen = 1;
  extendCapture_ = gdi;
  if (gdi->Init(desktopWindow_, extendRect)) {
    KEL_LOG(1) << "ExtendScreen init GDI success";
    OnBackEndOpened();
  } else {
    KEL_LOG(3) << "ExtendScreen init GDI failed";
  }
}

bool KelMediaVideoCapturer::OpenMagnifierCapture() {
  std::lock_guard<std::mutex> lock(magnifierMutex_);
  // Privacy may have been switched off since the pass looked.
  if (magnifier_ || !privacyOn_.load()) return false;
  KEL_LOG(3) << "OpenMagnifierCapture";
  magnifier_ = new MagnificationCapturer();
  magnifier_->SetCallback(this);
  magnifier_->SetFilterList(privacyWindows_);
  if (!magnifier_->Start()) {
    // No producer would be left if the capture thread ended now.
    delete magnifier_;
    magnifier_ = nullptr;
    return false;
  }
  return true;
}

void KelMediaVideoCapturer::DestroyBackEnd(KelWinScreenCapture*& backEnd) {
  if (!backEnd) return;
  backEnd->Release();
  delete backEnd;
  backEnd = nullptr;
}

// ------------------------------------------------------------ pictures

bool KelMediaVideoCapturer::Grab(KelWinScreenCapture* backEnd, KelCaptureImage& image) {
  backEnd->SetDrawCursor(cursorVisible_.load());
  const int64_t startUs = MediaClock::NowUs();
  if (!backEnd->Capture(image)) return false;
  KelVideoStageTimes::Record(KelVideoStageTimes::kGrab, MediaClock::NowUs() - startUs);
  lastFrameTime_.store(Clock::now().time_since_epoch().count());
  return true;
}

void KelMediaVideoCapturer::PushPicture(const KelCaptureImage& image, int rotation,
                                        bool sizeChanged) {
  IKelVideoCaptureListener* listener = listener_.load();
  if (!listener || !image.data || image.size <= 0) return;
  auto frame =
      std::make_shared<VideoCapFrame>(image.data, image.size, image.width, image.height, rotation,
                                      sizeChanged, static_cast<uint32_t>(image.timeStamp));
  listener->PushFrame(frame);
}

void KelMediaVideoCapturer::OnImageArrive(MAGIMAGEHEADER header, void* pixels) {
  if (paused_.load() || !privacyOn_.load()) return;
  if (header.format != kGuidWicPixelFormat32bppRGBA) return;
  const HWND target = target_.load();
  if (target != kTargetDesktop && target != kTargetPhysicalScreen) return;
  const int64_t size = int64_t(header.width) * header.height * 4;
  // Never read past what the control handed over: the picture starts
  // `offset` bytes into the `cbSize` bytes.
  if (!pixels || size <= 0 || int64_t(header.offset) + size > int64_t(header.cbSize) ||
      header.stride != header.width * 4)
    return;
  KelCaptureImage image;
  image.size = static_cast<int32_t>(size);
  image.width = static_cast<int32_t>(header.width);
  image.height = static_cast<int32_t>(header.height);
  image.timeStamp = 0;
  image.data = static_cast<uint8_t*>(pixels) + header.offset;
  OuterLock lock(*this);
  PushPicture(image, -1, false);
}

int KelMediaVideoCapturer::RotationFromOrientation() {
  return KelScreenOrienMonitor::ToDegrees(KelScreenOrienMonitor::GetCurOrientaion());
}

// ------------------------------------------------------------ helpers

void KelMediaVideoCapturer::PassSleep(int milliseconds) {
  const int ms = milliseconds / g_passSleepDivisor.load();
  if (!IsCurrentThread()) {
    Thread::Sleep(ms);
    return;
  }
  // On the capture thread the sleep ends early when the thread is stopped.
  std::unique_lock<std::mutex> lock(sleepMutex_);
  sleepWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !Working(); });
}

void KelMediaVideoCapturer::SendEvent(int event, const RECT& r) {
  if (client_) client_->OnCaptureWindowChanged(event, r.left, r.top, r.right, r.bottom);
}

void KelMediaVideoCapturer::SetRect(RECT& field, const RECT& value) {
  std::lock_guard<std::mutex> lock(rectMutex_);
  field = value;
}

RECT KelMediaVideoCapturer::GetRect(const RECT& field) {
  std::lock_guard<std::mutex> lock(rectMutex_);
  return field;
}
