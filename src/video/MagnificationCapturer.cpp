#include "video/MagnificationCapturer.h"

#include <cstdlib>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/display/DisplaySetting.h"

namespace kelcast {

using Mag = KelMagnificationApi;

MagnificationCapturer::MagnificationCapturer() = default;

MagnificationCapturer::~MagnificationCapturer() {
  StopWorking();
  Stop();
  {
    std::lock_guard<std::mutex> lock(filterLock_);
    std::free(filterWindows_);
    filterWindows_ = nullptr;
    filterCount_ = 0;
  }
  if (hostWindow_) Mag::DestroyWindow(hostWindow_);
  Mag::UnregisterWindowClass(kHostClass);
  Mag::Uninitialize();
}

void MagnificationCapturer::SetFilterList(const std::vector<int>& windows) {
  std::lock_guard<std::mutex> lock(filterLock_);
  const size_t count = windows.empty() ? 1 : windows.size();
  HWND* list = static_cast<HWND*>(std::calloc(count, sizeof(HWND)));
  if (!list) return;
  for (size_t i = 0; i < windows.size(); ++i) list[i] = HandleFromNumber<HWND>(static_cast<uint32_t>(windows[i]));
  std::free(filterWindows_);
  filterWindows_ = list;
  filterCount_ = static_cast<uint32_t>(count);
  const HWND control = magnifierWindow_.load();
  if (control) Mag::SetWindowFilterList(control, kMagFilterModeExclude, filterCount_, filterWindows_);
}

void MagnificationCapturer::StopBlocking() {
  // A null message wakes GetMessage; the loop then sees the stop.
  const DWORD id = threadId_.load();
  if (id) Mag::PostThreadMessage(id, kWmNull);
}

void MagnificationCapturer::WorkingFunc() {
  threadId_.store(Mag::GetCurrentThreadId());
  if (!Mag::Initialize()) return;
  const DWORD registered = Mag::RegisterWindowClass(kHostClass, &HostWindowProc);
  if (registered != 0 && registered != kErrorClassAlreadyExists) return;

  IWindowSystem& windows = KelPlatform::Windows();
  windows.GetWindowRect(windows.GetDesktopWindow(), sourceRect_);
  const RECT full{0, 0, RectWidth(sourceRect_), RectHeight(sourceRect_)};
  hostWindow_ = Mag::CreateHostWindow(kHostClass, full);
  KelPlatform::Displays().GetPrimaryResolution(screenWidth_, screenHeight_);
  if (!hostWindow_) return;
  Mag::SetUserData(hostWindow_, reinterpret_cast<intptr_t>(this));

  const HWND control = Mag::CreateMagnifierControl(hostWindow_, full);
  if (!control) {
    Mag::DestroyWindow(hostWindow_);
    hostWindow_ = 0;
    return;
  }
  if (!(Mag::GetStyle(control) & kMagShowMagnifiedCursor))
    Mag::SetStyle(control, Mag::GetStyle(control) | kMagShowMagnifiedCursor);
  if (!Mag::SetImageScalingCallback(control, &ScalingCallback)) {
    Mag::DestroyWindow(hostWindow_);
    hostWindow_ = 0;
    return;
  }
  magnifierWindow_.store(control);
  Mag::SetTimer(hostWindow_, kTimerId, 1000 / fps_);

  while (Working()) {
    Mag::Message message;
    if (Mag::GetMessage(message) > 0) Mag::DispatchMessage(message);
  }

  Mag::KillTimer(hostWindow_, kTimerId);
  Mag::DestroyWindow(hostWindow_);
  hostWindow_ = 0;
  magnifierWindow_.store(0);
}

intptr_t MagnificationCapturer::HostWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                               intptr_t) {
  if (message == kWmTimer && wParam == kTimerId) {
    auto* self = reinterpret_cast<MagnificationCapturer*>(Mag::GetUserData(window));
    if (self) self->CaptureScreen();
  }
  return 0;
}

void MagnificationCapturer::CaptureScreen() {
  const HWND control = magnifierWindow_.load();
  {
    std::lock_guard<std::mutex> lock(filterLock_);
    Mag::SetWindowFilterList(control, kMagFilterModeExclude, filterCount_, filterWindows_);
  }
  int width = 0;
  int height = 0;
  DisplaySetting::GetReslution(width, height);
  if (width == screenWidth_ && height == screenHeight_) {
    Mag::SetWindowSource(control, sourceRect_);  // calls ScalingCallback before it returns
    return;
  }
  KEL_LOG(3) << "change resolution when privacy hide app,close mirror,need to reinit";
  const DWORD id = threadId_.exchange(0);
  if (id) Mag::PostThreadMessage(id, kWmQuit);
}

BOOL CALLBACK MagnificationCapturer::ScalingCallback(HWND control, void* srcData, MAGIMAGEHEADER srcHeader,
                                            void*, MAGIMAGEHEADER, RECT, RECT, HRGN) {
  HWND window = control;
  for (int depth = 0; window && depth < 16; ++depth) {
    if (Mag::GetClassName(window) == kHostClass) break;
    window = Mag::GetParent(window);
  }
  if (!window) return 1;
  auto* self = reinterpret_cast<MagnificationCapturer*>(Mag::GetUserData(window));
  if (!self) return 1;
  IScreenImageArriveCallback* callback = self->callback_.load();
  if (callback) callback->OnImageArrive(srcHeader, srcData);
  return 1;
}

}  // namespace kelcast
