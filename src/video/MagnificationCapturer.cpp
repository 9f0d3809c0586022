/*
 * Runs a hidden host window with a magnifier control on the worker and turns timer ticks into
 * pictures. A tick goes from the message loop through HostWindowProc to CaptureScreen, whose
 * SetWindowSource makes the control call ScalingCallback, which hands the pixels to the registered
 * receiver on the same thread. Both static procedures find the facility in a thread-local and the
 * object in the host window's user data, so these must be set before the timer starts.
 */
#include "video/MagnificationCapturer.h"

#include <cstdlib>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/display/DisplaySetting.h"

namespace kelcast {

namespace {
// The worker's facility, for the window procedure and the scaling callback,
// which run on the worker and are given no object.
thread_local IMagnificationSystem* t_mag = nullptr;
}  // namespace

MagnificationCapturer::MagnificationCapturer() : mag_(KelMagnificationApi::System()) {}

MagnificationCapturer::~MagnificationCapturer() {
  // The worker uses the windows and the filter list, so it ends before they are released. This has
  // to happen here, because StopBlocking no longer reaches this class once the base destructor
  // runs.
  StopWorking();
  Stop();
  {
    std::lock_guard<std::mutex> lock(filterLock_);
    std::free(filterWindows_);
    filterWindows_ = nullptr;
    filterCount_ = 0;
  }
  if (hostWindow_) mag_.DestroyWindow(hostWindow_);
  mag_.UnregisterWindowClass(kHostClass);
  mag_.Uninitialize();
}

void MagnificationCapturer::SetFilterList(const std::vector<int>& windows) {
  std::lock_guard<std::mutex> lock(filterLock_);
  const size_t count = windows.empty() ? 1 : windows.size();
  HWND* list = static_cast<HWND*>(std::calloc(count, sizeof(HWND)));
  if (!list) return;
  for (size_t i = 0; i < windows.size(); ++i) list[i] = HandleFromNumber<HWND>(static_cast<uint32_t>(windows[i]));
  // The new list is complete before the old one goes, so a failed allocation leaves the previous
  // filter in force.
  std::free(filterWindows_);
  filterWindows_ = list;
  filterCount_ = static_cast<uint32_t>(count);
  // Without a control yet, the list is only stored; CaptureScreen applies it before each picture.
  const HWND control = magnifierWindow_.load();
  if (control) mag_.SetWindowFilterList(control, kMagFilterModeExclude, filterCount_, filterWindows_);
}

void MagnificationCapturer::StopBlocking() {
  // A null message wakes GetMessage; the loop then sees the stop.
  PostToLoop(kWmNull);
}

bool MagnificationCapturer::PostToLoop(uint32_t message) {
  const DWORD id = threadId_.load();
  return id != 0 && mag_.PostThreadMessage(id, message);
}

void MagnificationCapturer::WorkingFunc() {
  // Must come before window creation, which already sends messages to HostWindowProc; with a null
  // t_mag that would answer 0 instead of using the default handling.
  t_mag = &mag_;
  threadId_.store(mag_.GetCurrentThreadId());
  if (!mag_.Initialize()) return;
  const DWORD registered = mag_.RegisterWindowClass(kHostClass, &HostWindowProc);
  if (registered != 0 && registered != kErrorClassAlreadyExists) return;

  IWindowSystem& windows = KelPlatform::Windows();
  windows.GetWindowRect(windows.GetDesktopWindow(), sourceRect_);
  const RECT full{0, 0, RectWidth(sourceRect_), RectHeight(sourceRect_)};
  hostWindow_ = mag_.CreateHostWindow(kHostClass, full);
  // Reference size that CaptureScreen compares on every tick to notice a change of resolution.
  KelPlatform::Displays().GetPrimaryResolution(screenWidth_, screenHeight_);
  if (!hostWindow_) return;
  mag_.SetUserData(hostWindow_, reinterpret_cast<intptr_t>(this));

  const HWND control = mag_.CreateMagnifierControl(hostWindow_, full);
  if (!control) {
    mag_.DestroyWindow(hostWindow_);
    hostWindow_ = 0;
    return;
  }
  if (!(mag_.GetStyle(control) & kMagShowMagnifiedCursor))
    mag_.SetStyle(control, mag_.GetStyle(control) | kMagShowMagnifiedCursor);
  if (!mag_.SetImageScalingCallback(control, &ScalingCallback)) {
    mag_.DestroyWindow(hostWindow_);
    hostWindow_ = 0;
    return;
  }
  // Published only once the scaling callback is installed; from here on SetFilterList reaches the
  // control directly.
  magnifierWindow_.store(control);
  // The interval is in whole milliseconds: 1000 / 50 = 20.
  mag_.SetTimer(hostWindow_, kTimerId, 1000 / fps_);

  // Ends when Working() turns false or GetMessage fails. A quit message, for which GetMessage
  // gives 0, is not dispatched and only leads back to the Working() test.
  while (Working()) {
    IMagnificationSystem::Message message;
    const int got = mag_.GetMessage(message);
    if (got > 0) mag_.DispatchMessage(message);
    if (got < 0) break;
  }

  mag_.KillTimer(hostWindow_, kTimerId);
  mag_.DestroyWindow(hostWindow_);
  hostWindow_ = 0;
  magnifierWindow_.store(0);
}

intptr_t MagnificationCapturer::HostWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                               intptr_t lParam) {
  IMagnificationSystem* mag = t_mag;
  if (!mag) return 0;
  if (message == kWmTimer && wParam == kTimerId) {
    auto* self = reinterpret_cast<MagnificationCapturer*>(mag->GetUserData(window));
    if (self) self->CaptureScreen();
    return 0;
  }
  return mag->DefaultWindowProc(window, message, wParam, lParam);
}

void MagnificationCapturer::CaptureScreen() {
  const HWND control = magnifierWindow_.load();
  {
    // Held across the call because it passes the array that SetFilterList may free from another
    // thread.
    std::lock_guard<std::mutex> lock(filterLock_);
    mag_.SetWindowFilterList(control, kMagFilterModeExclude, filterCount_, filterWindows_);
  }
  int width = 0;
  int height = 0;
  DisplaySetting::GetReslution(width, height);
  if (width == screenWidth_ && height == screenHeight_) {
    mag_.SetWindowSource(control, sourceRect_);  // calls ScalingCallback before it returns
    return;
  }
  KEL_LOG(3) << "change resolution when privacy hide app,close mirror,need to reinit";
  // Taking the id out makes this a single post: later ticks find 0 and post nothing, and
  // PostToLoop returns false from then on.
  const DWORD id = threadId_.exchange(0);
  if (id) mag_.PostThreadMessage(id, kWmQuit);
}

BOOL CALLBACK MagnificationCapturer::ScalingCallback(HWND control, void* srcData, MAGIMAGEHEADER srcHeader,
                                            void*, MAGIMAGEHEADER, RECT, RECT, HRGN) {
  IMagnificationSystem* mag = t_mag;
  if (!mag) return 1;
  // The callback is given the control, but the object is stored on the host window, so the parents
  // are climbed until the class name matches. The control itself is looked at first, then its
  // parent; 16 steps bound the climb.
  HWND window = control;
  for (int depth = 0; window && depth < 16; ++depth) {
    if (mag->GetClassName(window) == kHostClass) break;
    window = mag->GetParent(window);
  }
  if (!window) return 1;
  auto* self = reinterpret_cast<MagnificationCapturer*>(mag->GetUserData(window));
  if (!self) return 1;
  IScreenImageArriveCallback* callback = self->callback_.load();
  if (callback) callback->OnImageArrive(srcHeader, srcData);
  return 1;
}

}  // namespace kelcast
