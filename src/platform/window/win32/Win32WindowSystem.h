// Windows of a Win32 desktop: User32 for the window tree and its state, DWM
// for the frame bounds and the cloaked state, SendInput for injected input.
//
// Top-level windows are EnumWindows' order (top of the Z order first). A
// window counts as visible while IsWindowVisible holds and DWM does not
// report it cloaked (a window on another virtual desktop, or a suspended
// store app, is cloaked: shown to no one, though User32 calls it visible).
// GetParent is the window's real parent (GA_PARENT), never its owner, and
// null for a top-level window; GetOwner is GW_OWNER. Titles are read with
// InternalGetWindowText, which sends no WM_GETTEXT: a capture thread asking
// for the title of a window whose thread is blocked (possibly on that
// capture thread) must not wait for it.
//
// GetExtendedFrameBounds asks DWMWA_EXTENDED_FRAME_BOUNDS; when DWM cannot
// tell (no compositor, or a system that does not implement it) it returns
// false, and callers take GetWindowRect. That fallback is logged once (the
// platform keeps one object) with the failure's HRESULT, not on every pass
// of a capture loop.
//
// Injected input goes through SendInput: mouse moves to (x, y) in desktop
// coordinates (absolute, over the virtual desktop), buttons 1 left, 2
// middle, 3 right (0 is taken as left too, as the touch-back server sends
// it), wheel deltas as given (120 a step, positive away from the user),
// keys by virtual-key code. Input that the system refuses (a desktop that
// does not take input, UIPI) is logged. Any thread may call.
#pragma once

#include <atomic>
#include <vector>

#include "platform/window/IWindowSystem.h"

namespace kelcast {

class Win32WindowSystem : public IWindowSystem {
 public:
  bool IsWindow(HWND window) override;
  bool IsWindowVisible(HWND window) override;
  bool IsIconic(HWND window) override;
  bool IsZoomed(HWND window) override;
  bool GetWindowRect(HWND window, RECT& rect) override;
  bool GetExtendedFrameBounds(HWND window, RECT& rect) override;
  std::wstring GetClassName(HWND window) override;
  std::wstring GetWindowText(HWND window) override;
  HWND GetParent(HWND window) override;
  HWND GetOwner(HWND window) override;
  std::vector<HWND> EnumTopLevelWindows() override;
  HWND GetForegroundWindow() override;
  HWND WindowFromPoint(POINT point) override;
  POINT GetCursorPos() override;
  HWND GetDesktopWindow() override;
  void InjectInput(const KelInputEvent& event) override;
  // A PowerPoint slide show's window ("screenClass") is visible.
  bool IsSlideShowShowing() override;

  // Whether DWM has given extended frame bounds (true) or has refused them
  // (false, logged once); unset (-1) before the first ask.
  int DwmBoundsAvailable() const { return dwmBounds_.load(); }

  // Whether DWM reports `window` cloaked; false when DWM cannot tell.
  static bool IsCloaked(HWND window);

 private:
  std::atomic<int> dwmBounds_{-1};
  std::atomic<bool> dwmFallbackLogged_{false};
};

}  // namespace kelcast
