/*
 * Tells the capture loop whether the cast window still exists, where it lies and whether something
 * covers it, and sends the host an event for each finding. WindowsOrRect drives the check: it
 * takes the rectangle from WindowRectangle, then asks IsCovered, which goes from the desktop
 * bounds through the taskbar probe to a walk of the windows stacked above. The moved and on-top
 * flags and the still count carry over between passes, so the calls depend on earlier ones.
 * ReadExtendMemory and FindPhysicalExtendScreen serve the extended screens and use none of that
 * window state.
 */
#include "video/KelCaptureTargetWatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/KelPlatform.h"
#include "platform/shm/KelNamedMutex.h"
#include "platform/shm/KelSharedMemory.h"
#include "platform/system/KelConfigSys.h"
#include "video/KelCastWindow.h"

namespace kelcast {

namespace {

bool Overlap(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Our local code page is UTF-8.
std::string ToLocal(const std::wstring& s) {
  std::string out;
  for (wchar_t wc : s) {
    const uint32_t c = static_cast<uint32_t>(wc);
    // Each branch puts the high bits in the lead byte and six bits in each following byte: 0xE9
    // becomes 0xC3 0xA9.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

// The order must match the values array in PublishWindowRect, because names and values are paired
// only by index.
const wchar_t* const kShareNames[4] = {L"ApplicationWindowRectLeft", L"ApplicationWindowRectTop",
                                       L"ApplicationWindowRectRight",
                                       L"ApplicationWindowRectBottom"};

}  // namespace

KelCaptureTargetWatch::KelCaptureTargetWatch(IKelCaptureWatchTarget& target) : c_(target) {
  for (int i = 0; i < 4; ++i)
    windowRectShare_[i] = KelConfigSys::CreateShareData(const_cast<wchar_t*>(kShareNames[i]));
}

bool KelCaptureTargetWatch::CheckWindowExit() {
  IWindowSystem& windows = KelPlatform::Windows();
  const HWND target = c_.Target();
  if (windows.IsWindow(target) && windows.IsWindowVisible(target)) return true;
  KEL_LOG(3) << "Window is close";
  c_.SendWindowEvent(kEventGone, RECT{});
  return false;
}

RECT KelCaptureTargetWatch::WindowRectangle(HWND window) {
  IWindowSystem& windows = KelPlatform::Windows();
  RECT r;
  // If both queries fail the rectangle becomes all zero, so r is never read uninitialised.
  if (!windows.GetExtendedFrameBounds(window, r) && !windows.GetWindowRect(window, r)) r = RECT{};
  PublishWindowRect(r);
  // Trimming comes after publishing, so the companion gets the full bounds and the caller the even
  // ones: left 10, right 111 is 101 wide, and right becomes 110.
  if ((r.right - r.left) % 2 != 0) r.right -= 1;
  if ((r.bottom - r.top) % 2 != 0) r.bottom -= 1;
  return r;
}

void KelCaptureTargetWatch::PublishWindowRect(const RECT& rect) {
  // The companion process follows the rectangle only while the desktop is cast.
  if (c_.Target() != 0) return;
  if (static_cast<uint32_t>(rect.left) == 0xCCCCCCCCu) return;
  const int32_t values[4] = {rect.left, rect.top, rect.right, rect.bottom};
  for (int i = 0; i < 4; ++i) {
    // The longest value, -2147483648, needs 11 characters and the terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", values[i]);
    KelConfigSys::SetShareData(windowRectShare_[i], text);
  }
}

bool KelCaptureTargetWatch::WindowsOrRect() {
  IWindowSystem& windows = KelPlatform::Windows();
  const HWND target = c_.Target();
  // Preview sends no window events: a changed rectangle reopens the capture directly, and the
  // answer is false whether or not the window is covered.
  if (c_.InPreviewMode()) {
    const RECT r = WindowRectangle(target);
    if (r != c_.WindowRect()) {
      c_.SetWindowRect(r);
      c_.ReopenWindowCapture(r);
    }
    return false;
  }
  // Tested before the rectangle is read, because a minimised window is parked off-screen and would
  // otherwise be taken for a moved one.
  if (windows.IsIconic(target)) {
    KEL_LOG(1) << "Window is Minimize";
    c_.PauseMinimised();
    c_.SendWindowEvent(kEventMinimised, RECT{});
    return false;
  }
  const RECT r = WindowRectangle(target);
  if (r != c_.WindowRect()) {
    windowMoved_ = true;
    c_.SetWindowRect(r);
    KEL_LOG(1) << "Window is Move";
    c_.SendWindowEvent(kEventMoved, r);
    topCount_ = 0;
    return false;
  }
  // The first pass with an unchanged rectangle after a move reports the final position once, then
  // goes on to the covered test.
  if (windowMoved_) {
    windowMoved_ = false;
    c_.SendWindowEvent(kEventRect, r);
  }
  const RECT edges{0, r.top, r.right, r.bottom};
  if (!IsCovered(r)) {
    if (!windowOnTop_) {
      windowOnTop_ = true;
      KEL_LOG(1) << "Window is top";
      c_.SendWindowEvent(kEventOnTop, edges);
    }
    // Capture by area is allowed from the sixth uncovered pass after a move. Covered passes
    // neither add to the count nor reset it, and the cap keeps it from growing.
    if (++topCount_ >= kStillPassesForRect) {
      topCount_ = kStillPassesForRect;
      return true;
    }
    return false;
  }
  if (windowOnTop_) {
    windowOnTop_ = false;
    KEL_LOG(1) << "Window is not top";
    c_.SendWindowEvent(kEventCovered, edges);
  }
  return false;
}

bool KelCaptureTargetWatch::IsCovered(const RECT& rect) {
  // A window partly off the desktop counts as covered, since its screen area cannot show all of
  // it.
  if (!Inside(rect, c_.DesktopRect())) return true;
  if (TaskbarPreviewActive()) return true;
  return ForegroundCovers(rect);
}

bool KelCaptureTargetWatch::TaskbarPreviewActive() {
  IWindowSystem& windows = KelPlatform::Windows();
  IProcessSystem& processes = KelPlatform::Processes();
  const std::wstring cls = windows.GetClassName(windows.WindowFromPoint(windows.GetCursorPos()));
  if (cls == L"MSTaskListWClass" || cls == L"TaskListThumbnailWnd") {
    taskbarHoverTick_ = processes.GetTickCount();
    taskbarHoverExpired_ = false;
    return true;
  }
  // Once expired, the flag stays set until the pointer is back on the taskbar. Without it the
  // 32-bit tick difference would wrap after about 49.7 days and look like a fresh hover.
  if (taskbarHoverExpired_) return false;
  // The preview lingers a moment after the pointer leaves the taskbar.
  const uint32_t since = processes.GetTickCount() - static_cast<uint32_t>(taskbarHoverTick_);
  // With the last hover at tick 1000, tick 1400 still counts as a preview and tick 1500 ends it.
  if (since < kTaskbarHoverMs) return true;
  taskbarHoverExpired_ = true;
  return false;
}

bool KelCaptureTargetWatch::ForegroundCovers(const RECT& rect) {
  IWindowSystem& windows = KelPlatform::Windows();
  const HWND target = c_.Target();
  const HWND foreground = windows.GetForegroundWindow();
  // The title tests below apply only to a maximised target whose foreground window is not its
  // child; other cases go straight to the walk.
  if (!windows.IsZoomed(target) || windows.GetParent(foreground) == target)
    return OverlappedByWindowAbove(rect);
  if (!windows.IsWindow(foreground)) {
    if (windows.GetClassName(foreground) == L"Qt5QWindowIcon") return false;
    return OverlappedByWindowAbove(rect);
  }
  const std::wstring cls = windows.GetClassName(foreground);
  const std::wstring title = windows.GetWindowText(foreground);
  // The walk ignores windows titled QZLToolTitle or QZLToolTitle_BlueBorder, so a foreground
  // window of that kind has to be recognised here.
  if ((cls == L"Qt5QWindowIcon" && title == L"QZLToolTitle") ||
      title == L"QZLToolTitle_ShowThumbnail" || title == L"QZLToolTitle_BlueBorder")
    return true;
  // Any other foreground over a maximised window: ask what lies above it.
  return OverlappedByWindowAbove(rect);
}

bool KelCaptureTargetWatch::OverlappedByWindowAbove(const RECT& rect) {
  IWindowSystem& windows = KelPlatform::Windows();
  const HWND target = c_.Target();
  windowsAbove_.clear();
  int position = 0;
  // The enumeration runs from the top down, so windows met before the target lie above it, and
  // reaching the target ends the walk.
  for (HWND w : windows.EnumTopLevelWindows()) {
    if (c_.CaptureEnded()) break;
    // Counted before the filters, so position is the place among all enumerated windows, not among
    // the kept ones.
    ++position;
    if (!windows.IsWindow(w) || windows.GetOwner(w) != 0 || !windows.IsWindowVisible(w) ||
        windows.GetParent(w) != 0)
      continue;
    const std::wstring cls = windows.GetClassName(w);
    if (cls == L"Shell_TrayWnd" || cls == L"Progman") continue;
    RECT r;
    if (!windows.GetExtendedFrameBounds(w, r) && !windows.GetWindowRect(w, r)) continue;
    if (w == target) break;
    const std::wstring title = windows.GetWindowText(w);
    if (title == L"QZLToolTitle") continue;
    windowsAbove_.push_back(WindowHwndInfo{w, position, r, ToLocal(title), ToLocal(cls)});
  }
  for (const auto& info : windowsAbove_) {
    // A border window stays in the list that WindowsAbove returns but does not count as cover.
    if (info.title == "QZLToolTitle_BlueBorder") continue;
    if (Overlap(info.rect, rect)) return true;
  }
  return false;
}

std::string KelCaptureTargetWatch::ReadExtendMemory() {
  auto memory = KelSharedMemory::Open(kExtendMemory);
  if (!memory) {
    KEL_LOG(1) << "OpenMapping Error.------";
    return std::string();
  }
  auto mutex = KelNamedMutex::Open(kExtendMutex);
  // A companion that died holding the mutex must not stall capture: after one
  // timed-out wait the text is read without it, which lets a written text
  // still end the wait (the read is bounded to the mapping either way).
  bool locked = false;
  if (mutex) {
    // A later successful try clears the stuck flag, which brings back the full wait for the
    // following reads.
    locked = mutex->Lock(extendMutexStuck_ ? 0 : kExtendMutexWaitMs);
    if (!locked && !extendMutexStuck_) KEL_LOG(3) << "extend memory mutex wait timed out";
    extendMutexStuck_ = !locked;
  }
  char text[256];
  // One byte is kept for the terminator. A 4096-byte mapping is read up to 255 characters, and a
  // 16-byte one stops at 16 even without a zero byte.
  const size_t limit = std::min<size_t>(memory->Size(), sizeof text - 1);
  size_t n = 0;
  while (n < limit && memory->Data()[n] != 0) ++n;
  std::memcpy(text, memory->Data(), n);
  text[n] = 0;
  KEL_LOG(1) << "read memry: [" << text << "]------";
  // Clearing the first byte makes the next read return an empty text, while this caller still
  // receives "test".
  if (std::strcmp(text, "test") == 0) {
    memory->Data()[0] = 0;
    KEL_LOG(1) << "erase memry------";
  }
  if (locked) mutex->Unlock();
  return std::string(text);
}

RECT KelCaptureTargetWatch::FindPhysicalExtendScreen() {
  IDisplaySystem& displays = KelPlatform::Displays();
  RECT result{};
  int candidates = 0;
  int sized = 0;
  KelDisplayDevice device;
  for (uint32_t i = 0; displays.EnumDisplayDevice(i, device); ++i) {
    KelDisplayMode mode;
    if (!displays.GetCurrentMode(device.name, mode)) continue;
    if (!(device.stateFlags & kDisplayAttachedToDesktop)) continue;
    // Counts every attached display with a real size, including the primary and the virtual one
    // that are skipped as candidates below.
    if (mode.width != 0 && mode.height != 0) ++sized;
    if (device.stateFlags == (kDisplayAttachedToDesktop | kDisplayPrimaryDevice)) continue;
    if (device.deviceString == L"Sharing Monitor" && device.deviceId == L"root\\wvmd") continue;
    ++candidates;
    // With several candidates the last one enumerated wins.
    result = RECT{mode.x, mode.y, mode.x + mode.width, mode.y + mode.height};
  }
  // A primary display plus one projector gives one candidate and two sized displays, so the
  // projector's rectangle is returned. A lone display yields the zero rectangle, which means none
  // was found.
  if (candidates > 0 && sized > 1) return result;
  return RECT{};
}

}  // namespace kelcast
