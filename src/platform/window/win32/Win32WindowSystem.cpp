/*
 * Answers questions about windows through User32 and DWM and sends synthetic input through
 * SendInput. Window handles are mostly checked for null before they reach the system, and failed
 * queries come back as false, null or an empty value. IsWindowVisible also treats cloaked windows
 * as hidden, and IsSlideShowShowing builds on that. GetExtendedFrameBounds remembers whether DWM
 * could give bounds and logs its first refusal only.
 */
#include "platform/window/win32/Win32WindowSystem.h"

#include <dwmapi.h>

#include <cstdio>
#include <new>

#include "frame/KelLog.h"

namespace kelcast {

namespace {

// The longest class name User32 keeps.
constexpr int kClassNameLength = 256;
// Titles longer than this are cut (a window title is rarely a tenth of it).
constexpr size_t kLongestTitle = 65536;

// Passed to CollectWindow through the LPARAM; `failed` tells a stop for lack of memory from an
// error of EnumWindows itself.
struct EnumState {
  std::vector<HWND>* windows;
  bool failed;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* state = reinterpret_cast<EnumState*>(param);
  // The exception is caught here because it must not unwind through the User32 frames that called
  // back. Returning FALSE ends the enumeration.
  try {
    state->windows->push_back(window);
  } catch (const std::bad_alloc&) {
    state->failed = true;
    return FALSE;
  }
  return TRUE;
}

std::string HexResult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

INPUT MouseInput(DWORD flags, LONG dx = 0, LONG dy = 0, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = dx;
  input.mi.dy = dy;
  input.mi.mouseData = data;
  input.mi.dwFlags = flags;
  return input;
}

// Desktop coordinate `value` on an axis starting at `origin` and `length`
// pixels long, as SendInput's 0..65535 scale. Rounded up, so that the
// system's scaling back (value * length / 65536, rounded down) lands on the
// same pixel.
LONG Normalised(int value, int origin, int length) {
  if (length <= 0) return 0;
  // The origin is negative when a monitor lies left of the primary one: value -1920 with origin
  // -1920 gives offset 0. The wide type is needed because an offset of 32768 times 65536 overflows
  // 32 bits.
  const long long offset = static_cast<long long>(value) - origin;
  // Pixel 1 of 1920 gives 67455 / 1920 = 35, and 35 * 1920 / 65536 is 1 again; rounding down would
  // give 34, which scales back to 0.
  const long long scaled = (offset * 65536 + length - 1) / length;
  if (scaled < 0) return 0;
  return static_cast<LONG>(scaled > 65535 ? 65535 : scaled);
}

}  // namespace

bool Win32WindowSystem::IsWindow(HWND window) { return window && ::IsWindow(window); }

// User32 still calls a window visible when DWM has cloaked it, for example on another virtual
// desktop, so both are asked.
bool Win32WindowSystem::IsWindowVisible(HWND window) {
  return window && ::IsWindowVisible(window) && !IsCloaked(window);
}

bool Win32WindowSystem::IsCloaked(HWND window) {
  DWORD cloaked = 0;
  const HRESULT hr = DwmGetWindowAttribute(window, DWMWA_CLOAKED, &cloaked, sizeof cloaked);
  // A failed query counts as not cloaked, which leaves the decision to User32.
  return SUCCEEDED(hr) && cloaked != 0;
}

bool Win32WindowSystem::IsIconic(HWND window) { return window && ::IsIconic(window); }

bool Win32WindowSystem::IsZoomed(HWND window) { return window && ::IsZoomed(window); }

bool Win32WindowSystem::GetWindowRect(HWND window, RECT& rect) {
  // Read into a local first, so the caller's rectangle stays untouched on failure.
  RECT r{};
  if (!window || !::GetWindowRect(window, &r)) return false;
  rect = r;
  return true;
}

bool Win32WindowSystem::GetExtendedFrameBounds(HWND window, RECT& rect) {
  if (!window) return false;
  RECT r{};
  const HRESULT hr = DwmGetWindowAttribute(window, DWMWA_EXTENDED_FRAME_BOUNDS, &r, sizeof r);
  if (SUCCEEDED(hr)) {
    dwmBounds_.store(1);
    rect = r;
    return true;
  }
  // A window that is gone fails as well; only a refusal for a live window
  // says that DWM cannot give bounds here.
  if (!::IsWindow(window)) return false;
  dwmBounds_.store(0);
  // The exchange lets exactly one caller see false, even when several threads fail at the same
  // time.
  if (!dwmFallbackLogged_.exchange(true)) {
    KEL_LOG(2) << "DwmGetWindowAttribute(DWMWA_EXTENDED_FRAME_BOUNDS) failed (" << HexResult(hr)
               << "): window rectangles come from GetWindowRect";
  }
  return false;
}

std::wstring Win32WindowSystem::GetClassName(HWND window) {
  if (!window) return {};
  wchar_t name[kClassNameLength];
  const int n = ::GetClassNameW(window, name, kClassNameLength);
  return n > 0 ? std::wstring(name, static_cast<size_t>(n)) : std::wstring();
}

std::wstring Win32WindowSystem::GetWindowText(HWND window) {
  if (!window || !::IsWindow(window)) return {};
  // No GetWindowTextLengthW: it sends a message too. A title that fills the
  // buffer may be longer, so the buffer grows until one does not.
  for (size_t size = 256; size <= kLongestTitle; size *= 4) {
    std::wstring text(size, L'\0');
    // Reads the title without a message to the window's thread, so a hung window cannot block the
    // caller.
    const int n = ::InternalGetWindowText(window, &text[0], static_cast<int>(size));
    // An untitled window and a failed read both give an empty string.
    if (n <= 0) return {};
    // 255 characters in a buffer of 256 may be a cut title, so the next try uses 1024. At 65536
    // the text is taken as it is, cut or not.
    if (static_cast<size_t>(n) < size - 1 || size * 4 > kLongestTitle) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
  }
  return {};
}

HWND Win32WindowSystem::GetParent(HWND window) {
  if (!window) return nullptr;
  // GA_PARENT never yields the owner, which User32's GetParent can return. A top-level window has
  // the desktop as its parent, reported here as null.
  HWND parent = ::GetAncestor(window, GA_PARENT);
  return parent == ::GetDesktopWindow() ? nullptr : parent;
}

HWND Win32WindowSystem::GetOwner(HWND window) {
  return window ? ::GetWindow(window, GW_OWNER) : nullptr;
}

std::vector<HWND> Win32WindowSystem::EnumTopLevelWindows() {
  std::vector<HWND> windows;
  EnumState state{&windows, false};
  // A FALSE from the callback also makes EnumWindows return zero, so `failed` is checked to keep
  // that case out of this message. Windows collected before a failure are still returned.
  if (!::EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&state)) && !state.failed) {
    KEL_LOG(2) << "EnumWindows failed (error " << ::GetLastError() << ")";
  }
  if (state.failed) KEL_LOG(3) << "out of memory listing the desktop's windows";
  return windows;
}

HWND Win32WindowSystem::GetForegroundWindow() { return ::GetForegroundWindow(); }

HWND Win32WindowSystem::WindowFromPoint(POINT point) {
  HWND window = ::WindowFromPoint(point);
  // The system returns null where no window lies under the point; callers get the desktop window
  // instead.
  return window ? window : ::GetDesktopWindow();
}

POINT Win32WindowSystem::GetCursorPos() {
  POINT p{};
  if (!::GetCursorPos(&p)) return POINT{};
  return p;
}

HWND Win32WindowSystem::GetDesktopWindow() { return ::GetDesktopWindow(); }

void Win32WindowSystem::InjectInput(const KelInputEvent& event) {
  INPUT input{};
  switch (event.kind) {
    case KelInputEvent::kMouseMove: {
      const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN);
      const int top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
      const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN);
      const int height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
      // MOUSEEVENTF_VIRTUALDESK stretches the 0..65535 scale over all monitors, so the coordinates
      // must be normalised with the virtual screen's origin and size, not the primary screen's.
      input = MouseInput(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK,
                         Normalised(event.x, left, width), Normalised(event.y, top, height));
      break;
    }
    case KelInputEvent::kMouseButton: {
      DWORD flags = 0;
      switch (event.code) {
        // Codes 0 and 1 both mean the left button; the touch server sends 0.
        case 0:
        case 1:
          flags = event.down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
          break;
        case 2:
          flags = event.down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
          break;
        case 3:
          flags = event.down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
          break;
        default:
          KEL_LOG(2) << "unknown mouse button " << event.code;
          return;
      }
      // Carries no position, so the click lands where the pointer is; event.x and event.y are
      // ignored and a move has to be injected first.
      input = MouseInput(flags);
      break;
    }
    case KelInputEvent::kWheel:
      if (event.code == 0) return;
      // The cast keeps the bits of a negative delta: -120 travels as 0xFFFFFF88 and is read back
      // as signed.
      input = MouseInput(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(event.code));
      break;
    case KelInputEvent::kKey:
      // Virtual key codes run from 1 to 254.
      if (event.code <= 0 || event.code > 0xFE) {
        KEL_LOG(2) << "no virtual key " << event.code;
        return;
      }
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = static_cast<WORD>(event.code);
      // The scan code is only extra information for programs that look at it; without
      // KEYEVENTF_SCANCODE the virtual key decides.
      input.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(static_cast<UINT>(event.code), MAPVK_VK_TO_VSC));
      input.ki.dwFlags = event.down ? 0 : KEYEVENTF_KEYUP;
      break;
    default:
      KEL_LOG(2) << "unknown input kind " << event.kind;
      return;
  }
  // SendInput returns how many events it inserted, so anything but 1 means this one did not get
  // in.
  if (::SendInput(1, &input, sizeof input) != 1) {
    KEL_LOG(2) << "SendInput refused the input (error " << ::GetLastError() << ")";
  }
}

bool Win32WindowSystem::IsSlideShowShowing() {
  // The null title matches any title, so the window class alone selects the window.
  HWND show = ::FindWindowW(L"screenClass", nullptr);
  return show && IsWindowVisible(show);
}

}  // namespace kelcast
