// Windows of the desktop: what the stages ask about the windows they cast or
// watch. Back ends: sim/SimDesktop (tests, demo); real ones slot in beside it.
// Every operation may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace kelcast {

// One synthetic input event (mouse, wheel or key), recorded by the back end.
struct KelInputEvent {
  enum Kind { kMouseMove = 0, kMouseButton = 1, kWheel = 2, kKey = 3 };
  int kind = kMouseMove;
  int x = 0;
  int y = 0;
  int code = 0;   // button, wheel delta or key code
  bool down = false;
};

class IWindowSystem {
 public:
  virtual ~IWindowSystem() = default;

  virtual bool IsWindow(HWND window) = 0;
  virtual bool IsWindowVisible(HWND window) = 0;
  virtual bool IsIconic(HWND window) = 0;
  virtual bool IsZoomed(HWND window) = 0;
  // False for an unknown window.
  virtual bool GetWindowRect(HWND window, RECT& rect) = 0;
  // The compositor's frame bounds (without the invisible resize borders);
  // false when the compositor cannot tell, callers then use GetWindowRect.
  virtual bool GetExtendedFrameBounds(HWND window, RECT& rect) = 0;
  // Empty for an unknown window.
  virtual std::wstring GetClassName(HWND window) = 0;
  virtual std::wstring GetWindowText(HWND window) = 0;
  virtual HWND GetParent(HWND window) = 0;
  virtual HWND GetOwner(HWND window) = 0;
  // Top-level windows (no parent), top of the Z order first.
  virtual std::vector<HWND> EnumTopLevelWindows() = 0;
  virtual HWND GetForegroundWindow() = 0;
  // The topmost visible window (children before their parents) under the
  // point, or the desktop window.
  virtual HWND WindowFromPoint(POINT point) = 0;
  virtual POINT GetCursorPos() = 0;
  virtual HWND GetDesktopWindow() = 0;
  virtual void InjectInput(const KelInputEvent& event) = 0;
  // Whether a presentation's slide show is on screen.
  virtual bool IsSlideShowShowing() = 0;
};

}  // namespace kelcast
