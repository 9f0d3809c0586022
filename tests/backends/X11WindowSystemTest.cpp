// The X11 window, input and display back ends against a real Xvfb, with no
// window manager and with the EWMH properties one would set.
#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>

#include "X11TestDesktop.h"

using namespace kelcast;

namespace {

using X11Windows = X11TestDesktop;

// An absent window gives list.size(), so "less than top.size()" in the tests means present and
// "equal to it" means missing.
size_t IndexOf(const std::vector<HWND>& list, Window w) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), static_cast<HWND>(w)) - list.begin());
}

// XClassHint wants non-const strings, but XSetClassHint only reads them, so the casts do not lead
// to a write. GetClassName is expected to return the second string, cls, and not name.
void SetClass(Display* d, Window w, const char* name, const char* cls) {
  XClassHint hint;
  hint.res_name = const_cast<char*>(name);
  hint.res_class = const_cast<char*>(cls);
  XSetClassHint(d, w, &hint);
}

// The next event of `type` on the test's connection within 5 s.
bool NextEvent(Display* d, int type, XEvent& event) {
  for (int i = 0; i < 500; ++i) {
    // Xlib may already have read events into its own queue, where poll on the socket would not see
    // them, so the queue is emptied before each wait. Events of other types are discarded on the
    // way, so a test must ask for events in the order they arrive.
    while (XPending(d) > 0) {
      XNextEvent(d, &event);
      if (event.type == type) return true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

TEST_F(X11Windows, QueriesWithoutAWindowManager) {
  EXPECT_FALSE(windows_->HasWindowManager());
  const Window a = MakeWindow(100, 120, 300, 200, 0x112233);
  SetClass(d_, a, "kelapp", "KelApp");
  XStoreName(d_, a, "plain");
  // The literal is split before the "e" because a hex escape takes every hex digit that follows:
  // \x9Fe would be read as one number too large for a char.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93";
  // This name has to win over the "plain" that XStoreName put into WM_NAME. Window b gets WM_NAME
  // alone and so tests the fallback.
  XChangeProperty(d_, a, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                  static_cast<int>(utf8.size()));
  const Window b = MakeWindow(600, 100, 200, 200, 0x445566);
  XStoreName(d_, b, "only WM_NAME");
  const Window child = XCreateSimpleWindow(d_, a, 10, 10, 50, 50, 0, 0, 0x778899);
  XMapWindow(d_, child);
  const Window dialog = MakeWindow(700, 700, 100, 100, 0x999999);
  XSetTransientForHint(d_, dialog, a);
  // The back ends use a connection of their own. XSync returns once the server has handled
  // everything sent on this one, so the queries below see all the windows and properties.
  XSync(d_, False);

  std::vector<HWND> top = windows_->EnumTopLevelWindows();
  ASSERT_LT(IndexOf(top, b), top.size());
  ASSERT_LT(IndexOf(top, a), top.size());
  EXPECT_LT(IndexOf(top, b), IndexOf(top, a));  // top of the stack first
  EXPECT_EQ(IndexOf(top, child), top.size());   // not top-level
  XRaiseWindow(d_, a);
  XSync(d_, False);
  top = windows_->EnumTopLevelWindows();
  EXPECT_LT(IndexOf(top, a), IndexOf(top, b));

  EXPECT_EQ(windows_->GetClassName(static_cast<HWND>(a)), L"KelApp");
  EXPECT_EQ(windows_->GetWindowText(static_cast<HWND>(a)), L"Gr\u00FC\u00DFe \u2713");
  EXPECT_EQ(windows_->GetWindowText(static_cast<HWND>(b)), L"only WM_NAME");
  // No window has this id. The X server answers such a request with an error, and Xlib's default
  // handler would end the process, so the back end has to turn it into an empty string.
  EXPECT_EQ(windows_->GetClassName(0x7FFFFFF), L"");
  RECT rect;
  ASSERT_TRUE(windows_->GetWindowRect(static_cast<HWND>(a), rect));
  // Right and bottom are exclusive: 100 + 300 = 400 and 120 + 200 = 320.
  EXPECT_EQ(rect, (RECT{100, 120, 400, 320}));
  ASSERT_TRUE(windows_->GetWindowRect(static_cast<HWND>(child), rect));
  EXPECT_EQ(rect, (RECT{110, 130, 160, 180}));  // desktop coordinates
  EXPECT_FALSE(windows_->GetExtendedFrameBounds(static_cast<HWND>(a), rect));
  EXPECT_EQ(windows_->GetParent(static_cast<HWND>(child)), static_cast<HWND>(a));
  // The X parent of a top-level window is the root, but the call reports 0 for it.
  EXPECT_EQ(windows_->GetParent(static_cast<HWND>(a)), 0u);
  EXPECT_EQ(windows_->GetOwner(static_cast<HWND>(dialog)), static_cast<HWND>(a));
  EXPECT_EQ(windows_->GetOwner(static_cast<HWND>(a)), 0u);

  EXPECT_TRUE(windows_->IsWindow(static_cast<HWND>(a)));
  EXPECT_TRUE(windows_->IsWindowVisible(static_cast<HWND>(a)));
  EXPECT_FALSE(windows_->IsIconic(static_cast<HWND>(a)));
  EXPECT_FALSE(windows_->IsZoomed(static_cast<HWND>(a)));
  // Unmapped without a WM_STATE, b still exists but counts as hidden. The step after this changes
  // only the property, which shows that the property makes the difference.
  XUnmapWindow(d_, b);
  XSync(d_, False);
  EXPECT_TRUE(windows_->IsWindow(static_cast<HWND>(b)));
  EXPECT_FALSE(windows_->IsWindowVisible(static_cast<HWND>(b)));
  // Iconified (WM_STATE IconicState): unmapped, yet visible and iconic, so
  // it is not taken for closed.
  SetLongs(b, "WM_STATE", static_cast<Atom>(AtomOf("WM_STATE")), {3, 0});
  EXPECT_TRUE(windows_->IsIconic(static_cast<HWND>(b)));
  EXPECT_TRUE(windows_->IsWindowVisible(static_cast<HWND>(b)));

  // The child covers 110..160 by 130..180, so the deepest window at the point is returned, not its
  // top-level. (300, 300) lies in a but outside the child, and where no window lies the root is
  // the answer.
  EXPECT_EQ(windows_->WindowFromPoint(POINT{115, 135}), static_cast<HWND>(child));
  EXPECT_EQ(windows_->WindowFromPoint(POINT{300, 300}), static_cast<HWND>(a));
  EXPECT_EQ(windows_->WindowFromPoint(POINT{1500, 900}), static_cast<HWND>(root_));
  EXPECT_EQ(windows_->GetDesktopWindow(), static_cast<HWND>(root_));
  ASSERT_TRUE(windows_->GetWindowRect(static_cast<HWND>(root_), rect));
  EXPECT_EQ(rect, (RECT{0, 0, kWidth, kHeight}));

  XSetInputFocus(d_, child, RevertToParent, CurrentTime);
  XSync(d_, False);
  EXPECT_EQ(windows_->GetForegroundWindow(), static_cast<HWND>(a));  // the focus's top-level

  XDestroyWindow(d_, dialog);
  XSync(d_, False);
  // The id is stale from here on: each query has to give false or 0 instead of raising an X error.
  EXPECT_FALSE(windows_->IsWindow(static_cast<HWND>(dialog)));
  EXPECT_FALSE(windows_->IsWindowVisible(static_cast<HWND>(dialog)));
  EXPECT_FALSE(windows_->GetWindowRect(static_cast<HWND>(dialog), rect));
  EXPECT_EQ(windows_->GetParent(static_cast<HWND>(dialog)), 0u);
}

TEST_F(X11Windows, QueriesFollowTheWindowManagersProperties) {
  const Window a = MakeWindow(100, 100, 300, 200, 0x112233);
  const Window b = MakeWindow(500, 100, 300, 200, 0x445566);  // b is above a in the X stack
  // The manager says a is on top (bottom first), and that b is active.
  SetLongs(root_, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {static_cast<long>(b), static_cast<long>(a)});
  SetLongs(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(b)});
  SetLongs(a, "_NET_WM_STATE", XA_ATOM,
           {AtomOf("_NET_WM_STATE_MAXIMIZED_VERT"), AtomOf("_NET_WM_STATE_MAXIMIZED_HORZ")});
  // b stays mapped; the HIDDEN state alone has to make it iconic.
  SetLongs(b, "_NET_WM_STATE", XA_ATOM, {AtomOf("_NET_WM_STATE_HIDDEN")});
  SetLongs(a, "_NET_FRAME_EXTENTS", XA_CARDINAL, {2, 3, 20, 4});  // left, right, top, bottom
  SetLongs(a, "WM_STATE", static_cast<Atom>(AtomOf("WM_STATE")), {1, 0});

  // No manager is running; the properties set above are enough for the back end to assume one.
  EXPECT_TRUE(windows_->HasWindowManager());
  // The property lists windows bottom first and the result is top first, so {b, a} comes back as
  // {a, b}. The plain X stack would give b first, which proves that the property was used.
  EXPECT_EQ(windows_->EnumTopLevelWindows(), (std::vector<HWND>{static_cast<HWND>(a), static_cast<HWND>(b)}));
  EXPECT_EQ(windows_->GetForegroundWindow(), static_cast<HWND>(b));
  EXPECT_TRUE(windows_->IsZoomed(static_cast<HWND>(a)));
  EXPECT_FALSE(windows_->IsIconic(static_cast<HWND>(a)));
  EXPECT_TRUE(windows_->IsIconic(static_cast<HWND>(b)));
  EXPECT_FALSE(windows_->IsZoomed(static_cast<HWND>(b)));
  RECT bounds;
  ASSERT_TRUE(windows_->GetExtendedFrameBounds(static_cast<HWND>(a), bounds));
  // The extents widen the window's own 100, 100, 400, 300: 100 - 2 = 98, 100 - 20 = 80, 400 + 3 =
  // 403, 300 + 4 = 304. Window b has no extents, so its call fails.
  EXPECT_EQ(bounds, (RECT{98, 80, 403, 304}));
  EXPECT_FALSE(windows_->GetExtendedFrameBounds(static_cast<HWND>(b), bounds));

  // A managed client inside a frame is still top-level.
  const Window frame = MakeWindow(900, 500, 320, 260, 0x000000);
  const Window client = XCreateSimpleWindow(d_, frame, 10, 30, 300, 220, 0, 0, 0xABCDEF);
  XMapWindow(d_, client);
  SetLongs(client, "WM_STATE", static_cast<Atom>(AtomOf("WM_STATE")), {1, 0});
  // In the X tree the parent is the frame; WM_STATE on the client is what makes it count as
  // top-level.
  EXPECT_EQ(windows_->GetParent(static_cast<HWND>(client)), 0u);
  RECT rect;
  ASSERT_TRUE(windows_->GetWindowRect(static_cast<HWND>(client), rect));
  EXPECT_EQ(rect, (RECT{910, 530, 1210, 750}));
  // Its own pixels come out of the frame's pixmap.
  std::vector<uint8_t> out;
  ASSERT_TRUE(screen_->RenderWindow(static_cast<HWND>(client), rect, out));
  // These are the first and last pixels of the 300 by 220 client, and 300 is the row width. The
  // frame around it is black, so a wrong offset of (10, 30) into its pixmap would show up at one
  // of the corners.
  EXPECT_EQ(PixelAt(out, 300, 0, 0), Opaque(0xABCDEF));
  EXPECT_EQ(PixelAt(out, 300, 299, 219), Opaque(0xABCDEF));
}

TEST_F(X11Windows, InjectedInputReachesTheServer) {
  ASSERT_TRUE(connection_->HasXTest());
  const Window a = MakeWindow(200, 200, 400, 300, 0x202020);
  // The server delivers only selected events. Button events go to the window under the pointer and
  // key events to the focus, so a needs both the selection and the focus, and XSync puts them in
  // place before another connection injects anything.
  XSelectInput(d_, a, ButtonPressMask | KeyPressMask);
  XSetInputFocus(d_, a, RevertToParent, CurrentTime);
  XSync(d_, False);

  windows_->InjectInput(KelInputEvent{KelInputEvent::kMouseMove, 321, 234, 0, false});
  const POINT p = windows_->GetCursorPos();
  EXPECT_EQ(p.x, 321);
  EXPECT_EQ(p.y, 234);

  windows_->InjectInput(KelInputEvent{KelInputEvent::kMouseButton, 0, 0, 1, true});
  windows_->InjectInput(KelInputEvent{KelInputEvent::kMouseButton, 0, 0, 1, false});
  XEvent event;
  ASSERT_TRUE(NextEvent(d_, ButtonPress, event));
  EXPECT_EQ(event.xbutton.button, 1u);
  // Event coordinates are relative to the window: 321 - 200 = 121 and 234 - 200 = 34. The button
  // event itself carried 0, 0, so the click lands where the earlier move left the pointer.
  EXPECT_EQ(event.xbutton.x, 121);
  EXPECT_EQ(event.xbutton.y, 34);

  // One wheel notch is 120, so -240 becomes two clicks of button 5, the X button for scrolling
  // down.
  windows_->InjectInput(KelInputEvent{KelInputEvent::kWheel, 0, 0, -240, false});
  ASSERT_TRUE(NextEvent(d_, ButtonPress, event));
  EXPECT_EQ(event.xbutton.button, 5u);  // down, twice
  ASSERT_TRUE(NextEvent(d_, ButtonPress, event));
  EXPECT_EQ(event.xbutton.button, 5u);

  windows_->InjectInput(KelInputEvent{KelInputEvent::kKey, 0, 0, 'A', true});
  windows_->InjectInput(KelInputEvent{KelInputEvent::kKey, 0, 0, 'A', false});
  ASSERT_TRUE(NextEvent(d_, KeyPress, event));
  // Index 0 is the key's unshifted symbol, hence the small letter for the key code 'A'.
  EXPECT_EQ(XLookupKeysym(&event.xkey, 0), static_cast<KeySym>(XK_a));
}

TEST_F(X11Windows, DisplaysComeFromXrandr) {
  ASSERT_TRUE(connection_->HasRandr());
  KelDisplayDevice device;
  ASSERT_TRUE(displays_->EnumDisplayDevice(0, device));
  EXPECT_FALSE(device.name.empty());
  EXPECT_EQ(device.stateFlags, kDisplayAttachedToDesktop | kDisplayPrimaryDevice);
  EXPECT_FALSE(displays_->EnumDisplayDevice(1, device));  // Xvfb shows one output
  KelDisplayMode mode;
  ASSERT_TRUE(displays_->GetCurrentMode(device.name, mode));
  EXPECT_EQ(mode.x, 0);
  EXPECT_EQ(mode.y, 0);
  EXPECT_EQ(mode.width, kWidth);
  EXPECT_EQ(mode.height, kHeight);
  EXPECT_EQ(mode.orientation, 0);
  EXPECT_FALSE(displays_->GetCurrentMode(L"nothing", mode));
  EXPECT_EQ(displays_->MonitorFromRect(RECT{10, 10, 20, 20}, false), 1u);
  // The rectangle lies wholly off the desktop. With false there is no monitor for it and the
  // result is 0; with true the call falls back to a monitor that exists.
  EXPECT_EQ(displays_->MonitorFromRect(RECT{-100, -100, -50, -50}, false), 0u);
  EXPECT_EQ(displays_->MonitorFromRect(RECT{-100, -100, -50, -50}, true), 1u);
  int w = 0;
  int h = 0;
  displays_->GetPrimaryResolution(w, h);
  EXPECT_EQ(w, kWidth);
  EXPECT_EQ(h, kHeight);
  EXPECT_EQ(displays_->GetMainMonitorName(), device.name);
}

TEST_F(X11Windows, ADisplayThatGoesAwayFailsTheCallsAndTheProcessLivesOn) {
  const Window a = MakeWindow(10, 10, 100, 100, 0x123456);
  ASSERT_TRUE(windows_->IsWindow(static_cast<HWND>(a)));
  // The test's own connection closes while the server still runs, because XCloseDisplay talks to
  // the server and a broken connection is fatal by default in Xlib. The null pointer marks it as
  // closed for later code.
  XCloseDisplay(d_);
  d_ = nullptr;
  xvfb_.Stop();
  // This is the first request after the server has gone, so it is the one that meets the broken
  // connection; Lost is checked only after it.
  EXPECT_FALSE(windows_->IsWindow(static_cast<HWND>(a)));
  EXPECT_TRUE(connection_->Lost());
  RECT rect;
  EXPECT_FALSE(windows_->GetWindowRect(static_cast<HWND>(a), rect));
  std::vector<uint8_t> out;
  EXPECT_FALSE(screen_->RenderArea(RECT{0, 0, 64, 64}, {}, out));
  EXPECT_FALSE(screen_->RenderWindow(static_cast<HWND>(a), rect, out));
  KelDisplayDevice device;
  EXPECT_FALSE(displays_->EnumDisplayDevice(0, device));
  // There is no result to check: the test passes if the call returns and the process is still
  // alive.
  windows_->InjectInput(KelInputEvent{KelInputEvent::kMouseMove, 1, 1, 0, false});
}

}  // namespace
