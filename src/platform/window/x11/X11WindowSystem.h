// Windows of an X display: Xlib plus the EWMH properties a window manager
// keeps on the root and on its clients.
//
// With a window manager (the root carries _NET_CLIENT_LIST_STACKING) the
// top-level windows are its clients in its stacking order, the foreground
// window is _NET_ACTIVE_WINDOW, iconic and maximised come from WM_STATE and
// _NET_WM_STATE, and the extended frame bounds are the client's rectangle
// grown by _NET_FRAME_EXTENTS. Without one they are the root's children in
// stacking order, the input focus, and the map state (a window is visible
// while it is viewable or iconic, so a minimised window is not taken for a
// closed one). Rectangles are root coordinates of the window inside its
// border. Handles are X window ids.
//
// Injected input goes through XTEST: mouse moves to (x, y) in root
// coordinates, buttons by X number (1 left, 2 middle, 3 right), wheel deltas
// in steps of 120 (positive up), keys by Windows virtual-key code (letters,
// digits, function, arrow, editing and modifier keys; other codes are taken
// as X keysyms).
//
// The connection must outlive this object. Any thread may call.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "platform/window/IWindowSystem.h"

namespace kelcast {

class X11Connection;

class X11WindowSystem : public IWindowSystem {
 public:
  explicit X11WindowSystem(X11Connection& connection) : x_(connection) {}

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
  // No presentation program reports a slide show to X: always false.
  bool IsSlideShowShowing() override { return false; }

  // Whether a window manager keeps the EWMH client list.
  bool HasWindowManager();

 private:
  // All below: called with the connection's lock held.
  bool AttributesLocked(::Window w, XWindowAttributes& attributes);
  bool SizeLocked(::Window w, int& width, int& height);  // false for an unknown window
  bool RectLocked(::Window w, RECT& rect);
  bool IconicLocked(::Window w);
  bool HasStateLocked(::Window w, Atom state);
  bool ManagedLocked(::Window w);  // carries WM_STATE: a client of the window manager

  X11Connection& x_;
};

}  // namespace kelcast
