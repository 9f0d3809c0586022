/*
 * Answers window questions and injects input by sending Xlib requests over a shared X11Connection.
 * Each public method that talks to the server takes the connection's lock once and holds it until
 * it returns; the helpers ending in Locked rely on that and must not lock again, as the mutex is
 * not recursive. A window can vanish between two requests, so calls that name a window run inside
 * a trap and a failure becomes false, 0 or an empty string. Window manager properties are asked
 * first, with the plain X tree or input focus as the fallback.
 */
#include "platform/window/x11/X11WindowSystem.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/window/x11/X11Connection.h"

namespace kelcast {

namespace {

constexpr long kIconicState = 3;  // WM_STATE value of an iconified client
constexpr int kWheelStep = 120;

// Letters map to the lower-case keysym, the one a key gives without Shift; Shift arrives as a key
// event of its own. For example 0x43 ('C') gives XK_c, and 0x74 gives XK_F1 + 4, which is XK_F5.
KeySym KeySymOfVirtualKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  if (vk >= 0x70 && vk <= 0x7B) return XK_F1 + (vk - 0x70);
  switch (vk) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x10: return XK_Shift_L;
    case 0x11: return XK_Control_L;
    case 0x12: return XK_Alt_L;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x5B: return XK_Super_L;
    default: return static_cast<KeySym>(vk);
  }
}

}  // namespace

bool X11WindowSystem::AttributesLocked(::Window w, XWindowAttributes& attributes) {
  if (w == 0) return false;
  x_.BeginTrap();
  const Status ok = XGetWindowAttributes(x_.Display(), w, &attributes);
  // EndTrap stands first on purpose: if `ok` were tested first, a failed call would skip it and
  // leave the thread trapping. The other helpers keep the same order.
  return x_.EndTrap(false) == 0 && ok != 0;
}

bool X11WindowSystem::SizeLocked(::Window w, int& width, int& height) {
  if (w == 0) return false;
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int wu = 0;
  unsigned int hu = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  // One request, where XGetWindowAttributes makes two.
  x_.BeginTrap();
  const Status ok = XGetGeometry(x_.Display(), w, &root, &x, &y, &wu, &hu, &border, &depth);
  if (x_.EndTrap(false) != 0 || !ok) return false;
  width = static_cast<int>(wu);
  height = static_cast<int>(hu);
  return true;
}

bool X11WindowSystem::RectLocked(::Window w, RECT& rect) {
  int width = 0;
  int height = 0;
  if (!SizeLocked(w, width, height)) return false;
  int rootX = 0;
  int rootY = 0;
  ::Window child = 0;
  x_.BeginTrap();
  // The position from XGetGeometry is relative to the parent, which may be a window manager's
  // frame, so the window's own origin is translated to the root instead. An origin at (100, 50)
  // with a size of 800x600 gives {100, 50, 900, 650}: right and bottom lie just outside the
  // window.
  const Bool ok = XTranslateCoordinates(x_.Display(), w, x_.Root(), 0, 0, &rootX, &rootY, &child);
  if (x_.EndTrap(false) != 0 || !ok) return false;
  rect = RECT{rootX, rootY, rootX + width, rootY + height};
  return true;
}

bool X11WindowSystem::HasStateLocked(::Window w, Atom state) {
  std::vector<unsigned long> states;
  if (!x_.GetLongs(w, x_.atoms().netWmState, XA_ATOM, states)) return false;
  return std::find(states.begin(), states.end(), state) != states.end();
}

bool X11WindowSystem::IconicLocked(::Window w) {
  std::vector<unsigned long> wmState;
  // The first item of WM_STATE is the state. When it is absent or not iconic, the hidden state in
  // _NET_WM_STATE decides.
  if (x_.GetLongs(w, x_.atoms().wmState, x_.atoms().wmState, wmState) && !wmState.empty() &&
      static_cast<long>(wmState[0]) == kIconicState) {
    return true;
  }
  return HasStateLocked(w, x_.atoms().netWmStateHidden);
}

bool X11WindowSystem::ManagedLocked(::Window w) {
  std::vector<unsigned long> wmState;
  // Only the presence of the property counts, not its value, so an iconified client is managed
  // too.
  return x_.GetLongs(w, x_.atoms().wmState, x_.atoms().wmState, wmState);
}

bool X11WindowSystem::IsWindow(HWND window) {
  auto lock = x_.Locked();
  int width = 0;
  int height = 0;
  return SizeLocked(window, width, height);
}

bool X11WindowSystem::IsWindowVisible(HWND window) {
  auto lock = x_.Locked();
  XWindowAttributes a;
  if (!AttributesLocked(window, a)) return false;
  return a.map_state == IsViewable || IconicLocked(window);
}

bool X11WindowSystem::IsIconic(HWND window) {
  auto lock = x_.Locked();
  int width = 0;
  int height = 0;
  // The size request serves as the existence test, so an unknown window is turned down after one
  // request.
  return SizeLocked(window, width, height) && IconicLocked(window);
}

bool X11WindowSystem::IsZoomed(HWND window) {
  auto lock = x_.Locked();
  // Both directions are required: a window maximised only in height is not zoomed.
  return HasStateLocked(window, x_.atoms().netWmStateMaxVert) &&
         HasStateLocked(window, x_.atoms().netWmStateMaxHorz);
}

bool X11WindowSystem::GetWindowRect(HWND window, RECT& rect) {
  auto lock = x_.Locked();
  return RectLocked(window, rect);
}

bool X11WindowSystem::GetExtendedFrameBounds(HWND window, RECT& rect) {
  auto lock = x_.Locked();
  std::vector<unsigned long> extents;  // left, right, top, bottom
  if (!x_.GetLongs(window, x_.atoms().netFrameExtents, XA_CARDINAL, extents) ||
      extents.size() < 4) {
    return false;
  }
  RECT r;
  if (!RectLocked(window, r)) return false;
  // The extents come as left, right, top, bottom, not in RECT order. A client at {100, 80, 900,
  // 680} with extents 1, 1, 30, 1 gives {99, 50, 901, 681}.
  rect = RECT{r.left - static_cast<int32_t>(extents[0]), r.top - static_cast<int32_t>(extents[2]),
              r.right + static_cast<int32_t>(extents[1]),
              r.bottom + static_cast<int32_t>(extents[3])};
  return true;
}

std::wstring X11WindowSystem::GetClassName(HWND window) {
  auto lock = x_.Locked();
  if (window == 0) return {};
  XClassHint hint{};
  x_.BeginTrap();
  const Status ok = XGetClassHint(x_.Display(), window, &hint);
  const int error = x_.EndTrap(false);
  std::wstring name;
  if (ok && error == 0 && hint.res_class) name = KelUtf8::Latin1ToWide(hint.res_class);
  // Xlib allocates the two strings separately, so each is freed on its own, after the class has
  // been converted.
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return name;
}

std::wstring X11WindowSystem::GetWindowText(HWND window) {
  auto lock = x_.Locked();
  if (window == 0) return {};
  std::string text;
  Atom type = None;
  // The UTF-8 title is preferred. If it is missing or has another type, the older WM_NAME is read
  // and decoded by the type it reports.
  if (x_.GetText(window, x_.atoms().netWmName, text, type) && type == x_.atoms().utf8String)
    return KelUtf8::ToWide(text);
  if (!x_.GetText(window, XA_WM_NAME, text, type)) return {};
  return type == x_.atoms().utf8String ? KelUtf8::ToWide(text) : KelUtf8::Latin1ToWide(text);
}

HWND X11WindowSystem::GetParent(HWND window) {
  auto lock = x_.Locked();
  if (window == 0 || window == x_.Root()) return 0;
  // A client of the window manager is top-level even though its frame is
  // its X parent.
  if (ManagedLocked(window)) return 0;
  ::Window parent = 0;
  // A failed query and a parent that is the root both give 0, so a caller cannot tell an unknown
  // window from a top-level one here.
  if (!x_.QueryTree(window, parent) || parent == x_.Root()) return 0;
  return static_cast<HWND>(parent);
}

HWND X11WindowSystem::GetOwner(HWND window) {
  auto lock = x_.Locked();
  if (window == 0) return 0;
  ::Window owner = 0;
  // Reads the WM_TRANSIENT_FOR hint, which a dialog sets to name the window it belongs to.
  x_.BeginTrap();
  const Status ok = XGetTransientForHint(x_.Display(), window, &owner);
  if (x_.EndTrap(false) != 0 || !ok) return 0;
  return static_cast<HWND>(owner);
}

bool X11WindowSystem::HasWindowManager() {
  auto lock = x_.Locked();
  std::vector<unsigned long> clients;
  return x_.GetLongs(x_.Root(), x_.atoms().netClientListStacking, XA_WINDOW, clients);
}

std::vector<HWND> X11WindowSystem::EnumTopLevelWindows() {
  auto lock = x_.Locked();
  std::vector<HWND> windows;
  std::vector<unsigned long> clients;  // bottom first
  // The fallback depends on the property being absent: an empty client list returns no windows and
  // does not go on to the root's children. Both lists are walked backwards to put the topmost
  // window first.
  if (x_.GetLongs(x_.Root(), x_.atoms().netClientListStacking, XA_WINDOW, clients)) {
    for (auto it = clients.rbegin(); it != clients.rend(); ++it)
      windows.push_back(static_cast<HWND>(*it));
    return windows;
  }
  ::Window parent = 0;
  std::vector<::Window> children;  // bottom first
  if (x_.QueryTree(x_.Root(), parent, &children)) {
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      windows.push_back(static_cast<HWND>(*it));
  }
  return windows;
}

HWND X11WindowSystem::GetForegroundWindow() {
  auto lock = x_.Locked();
  std::vector<unsigned long> active;
  // The item may be 0 when no window is active; that is returned as it is, without asking for the
  // input focus.
  if (x_.GetLongs(x_.Root(), x_.atoms().netActiveWindow, XA_WINDOW, active) && !active.empty())
    return static_cast<HWND>(active[0]);
  ::Window focus = 0;
  int revert = 0;
  // Needs no trap: it names no window that could be gone, and it waits for its reply.
  XGetInputFocus(x_.Display(), &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == x_.Root()) return 0;
  // The focus may be a child: the foreground window is its top-level.
  for (int depth = 0; depth < 64; ++depth) {
    ::Window parent = 0;
    if (!x_.QueryTree(focus, parent)) return 0;
    // Stops at a managed client before reaching its frame, so the result is the client window and
    // not the decoration around it. The loop's limit bounds the climb, as the tree can change
    // between requests.
    if (parent == x_.Root() || ManagedLocked(focus)) return static_cast<HWND>(focus);
    focus = parent;
  }
  return 0;
}

HWND X11WindowSystem::WindowFromPoint(POINT point) {
  auto lock = x_.Locked();
  ::Window current = x_.Root();
  int x = point.x;
  int y = point.y;
  // The server finds the mapped child under the point, level by level.
  for (int depth = 0; depth < 64; ++depth) {
    ::Window child = None;
    ::Window unused = None;
    int sameX = 0;
    int sameY = 0;
    int childX = 0;
    int childY = 0;
    x_.BeginTrap();
    // Translating a point from a window to itself leaves it unchanged but reports the child under
    // it; the second call converts the point to that child's coordinates. With a borderless child
    // at (200, 100), the point (250, 140) becomes (50, 40). When no child is found, the last
    // window reached is the answer.
    const Bool found =
        XTranslateCoordinates(x_.Display(), current, current, x, y, &sameX, &sameY, &child);
    const Bool stepped = found && child != None &&
                         XTranslateCoordinates(x_.Display(), current, child, x, y, &childX,
                                               &childY, &unused);
    if (x_.EndTrap(false) != 0 || !stepped) break;
    current = child;
    x = childX;
    y = childY;
  }
  return static_cast<HWND>(current);
}

POINT X11WindowSystem::GetCursorPos() {
  auto lock = x_.Locked();
  ::Window root = 0;
  ::Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int winX = 0;
  int winY = 0;
  unsigned int mask = 0;
  XQueryPointer(x_.Display(), x_.Root(), &root, &child, &rootX, &rootY, &winX, &winY, &mask);
  return POINT{rootX, rootY};
}

HWND X11WindowSystem::GetDesktopWindow() {
  auto lock = x_.Locked();
  return static_cast<HWND>(x_.Root());
}

void X11WindowSystem::InjectInput(const KelInputEvent& event) {
  auto lock = x_.Locked();
  if (!x_.HasXTest()) {
    KEL_LOG(2) << "input not injected: the X server has no XTEST";
    return;
  }
  ::Display* d = x_.Display();
  switch (event.kind) {
    case KelInputEvent::kMouseMove:
      // Screen -1 means the screen the pointer is on now.
      XTestFakeMotionEvent(d, -1, event.x, event.y, CurrentTime);
      break;
    case KelInputEvent::kMouseButton:
      if (event.code <= 0) return;
      XTestFakeButtonEvent(d, static_cast<unsigned>(event.code), event.down ? True : False,
                           CurrentTime);
      break;
    case KelInputEvent::kWheel: {
      // X has no wheel event: a step is a press and release of button 4 (up) or 5 (down). A delta
      // of 240 gives two steps, -120 one step down, and 30 is raised to one step; 0 picks button
      // 5, but the loop then sends nothing.
      const unsigned button = event.code > 0 ? 4 : 5;
      const int steps = std::max(1, std::abs(event.code) / kWheelStep);
      for (int i = 0; i < steps && event.code != 0; ++i) {
        XTestFakeButtonEvent(d, button, True, CurrentTime);
        XTestFakeButtonEvent(d, button, False, CurrentTime);
      }
      break;
    }
    case KelInputEvent::kKey: {
      // The keysym must be on the server's current keyboard map; code 0 means that no key carries
      // it.
      const KeyCode code = XKeysymToKeycode(d, KeySymOfVirtualKey(event.code));
      if (code == 0) {
        KEL_LOG(2) << "no X key for virtual key " << event.code;
        return;
      }
      XTestFakeKeyEvent(d, code, event.down ? True : False, CurrentTime);
      break;
    }
    default:
      KEL_LOG(2) << "unknown input kind " << event.kind;
      return;
  }
  // Xlib only buffers the fake events. The sync sends them now and brings their errors in here,
  // where they are logged, and not inside the next trap.
  XSync(d, False);
}

}  // namespace kelcast
