// The Win32 window and input back end against windows the test makes on the
// desktop it runs on (Wine on an X display in CI).
#include "platform/window/win32/Win32WindowSystem.h"

#include <windowsx.h>

#include <algorithm>
#include <thread>

#include "Win32TestWindows.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

using Win32Windows = Win32TestWindows;

// Gives list.size() when the window is absent, so comparing with size() tests membership and
// comparing two positions compares their places in the Z order.
size_t IndexOf(const std::vector<HWND>& list, HWND w) {
  return static_cast<size_t>(std::find(list.begin(), list.end(), w) - list.begin());
}

TEST_F(Win32Windows, QueriesOfWindowsTheTestMakes) {
  Win32WindowSystem windows;
  HWND a = MakeWindow(100, 120, 300, 200, 0x112233, L"Gr\u00FC\u00DFe \u2713");
  HWND b = MakeWindow(600, 100, 200, 200, 0x445566, L"second");
  // A child's position counts from its parent's client area. The parent has no frame, so (10, 10)
  // lands at (110, 130) on the desktop, where the later rectangle and point checks expect it.
  HWND child = MakeWindow(10, 10, 50, 50, 0x778899, L"child", WS_CHILD | WS_VISIBLE, a);
  // The same argument makes an owner here instead of a parent, because the style lacks WS_CHILD.
  HWND owned = MakeWindow(700, 700, 100, 100, 0x999999, L"owned", WS_POPUP | WS_VISIBLE, a);
  ASSERT_TRUE(a && b && child && owned);

  ::SetWindowPos(b, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  std::vector<HWND> top = windows.EnumTopLevelWindows();
  // Both windows must be known to be present before their order is compared: a missing one has
  // index size(), which would let "b before a" pass without a being in the list.
  ASSERT_LT(IndexOf(top, a), top.size());
  ASSERT_LT(IndexOf(top, b), top.size());
  EXPECT_LT(IndexOf(top, b), IndexOf(top, a));  // top of the Z order first
  EXPECT_EQ(IndexOf(top, child), top.size());   // not top-level
  EXPECT_LT(IndexOf(top, owned), top.size());   // owned, yet top-level
  ::SetWindowPos(a, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  top = windows.EnumTopLevelWindows();
  // With b first above and a first here, neither a fixed order nor the order of creation could
  // satisfy both checks.
  EXPECT_LT(IndexOf(top, a), IndexOf(top, b));

  EXPECT_EQ(windows.GetClassName(a), kClassName);
  EXPECT_EQ(windows.GetWindowText(a), L"Gr\u00FC\u00DFe \u2713");
  EXPECT_EQ(windows.GetWindowText(b), L"second");
  RECT rect{};
  ASSERT_TRUE(windows.GetWindowRect(a, rect));
  // Right and bottom are the edges just past the window: 100 + 300 = 400 and 120 + 200 = 320.
  EXPECT_EQ(rect, (RECT{100, 120, 400, 320}));
  ASSERT_TRUE(windows.GetWindowRect(child, rect));
  EXPECT_EQ(rect, (RECT{110, 130, 160, 180}));  // desktop coordinates
  EXPECT_EQ(windows.GetParent(child), a);
  EXPECT_EQ(windows.GetParent(a), nullptr);
  // The plain Win32 GetParent returns the owner of an owned popup, so the back end has to tell the
  // two relations apart.
  EXPECT_EQ(windows.GetParent(owned), nullptr);  // an owner is no parent
  EXPECT_EQ(windows.GetOwner(owned), a);
  EXPECT_EQ(windows.GetOwner(a), nullptr);

  EXPECT_TRUE(windows.IsWindow(a));
  EXPECT_TRUE(windows.IsWindowVisible(a));
  EXPECT_FALSE(windows.IsIconic(a));
  EXPECT_FALSE(windows.IsZoomed(a));
  ::ShowWindow(b, SW_HIDE);
  Pump(20);
  // Hiding changes visibility only; the handle still names a window.
  EXPECT_TRUE(windows.IsWindow(b));
  EXPECT_FALSE(windows.IsWindowVisible(b));

  // This point lies in both the child and its parent, and the innermost window is the answer. The
  // next point lies in the parent alone.
  EXPECT_EQ(windows.WindowFromPoint(POINT{115, 135}), child);
  EXPECT_EQ(windows.WindowFromPoint(POINT{300, 300}), a);
  const HWND desktop = windows.GetDesktopWindow();
  // No window of this test covers this point. The check needs a screen that reaches it and no
  // other program's window there.
  EXPECT_EQ(windows.WindowFromPoint(POINT{1500, 1000}), desktop);
  ASSERT_TRUE(windows.GetWindowRect(desktop, rect));
  EXPECT_EQ(rect, (RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)}));

  ::DestroyWindow(owned);
  // The handle is now stale, and each query has to answer with false, an empty string or null, not
  // with what it reported earlier.
  EXPECT_FALSE(windows.IsWindow(owned));
  EXPECT_FALSE(windows.IsWindowVisible(owned));
  EXPECT_FALSE(windows.GetWindowRect(owned, rect));
  EXPECT_EQ(windows.GetWindowText(owned), L"");
  EXPECT_EQ(windows.GetClassName(owned), L"");
  EXPECT_EQ(windows.GetParent(owned), nullptr);
  EXPECT_FALSE(windows.IsWindow(nullptr));
}

TEST_F(Win32Windows, TitlesAreReadWithoutWaitingForTheWindowsThread) {
  Win32WindowSystem windows;
  // A window of this process whose thread is blocked: asking it for its
  // title by message would wait for that thread.
  HANDLE made = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Both events are manual-reset and start unsignalled. The first reports that the window exists,
  // the second lets its thread go on to destroy it.
  HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND blocked = nullptr;
  // A window belongs to the thread that creates it and only that thread can destroy it, so both
  // calls sit in this function. The thread runs no message loop in between, and its wait is
  // bounded in case the release does not come.
  std::thread owner([&] {
    blocked = ::CreateWindowExW(0, kClassName, L"blocked thread", WS_POPUP | WS_VISIBLE, 50, 600, 100, 100,
                                nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ::SetEvent(made);
    ::WaitForSingleObject(release, 30000);
    ::DestroyWindow(blocked);
  });
  // The handle is written before the event is set, so it may be read here only after this wait has
  // succeeded.
  ASSERT_EQ(::WaitForSingleObject(made, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(windows.GetWindowText(blocked), L"blocked thread");
  ::SetEvent(release);
  // The thread uses the release event, so it must have finished before the handles are closed.
  owner.join();
  ::CloseHandle(made);
  ::CloseHandle(release);

  // A title longer than the first buffer comes back whole.
  const std::wstring longTitle(3000, L'x');
  HWND w = MakeWindow(50, 50, 100, 100, 0x101010, longTitle.c_str());
  ASSERT_TRUE(w);
  EXPECT_EQ(windows.GetWindowText(w), longTitle);
  ::SetWindowTextW(w, L"");
  // An untitled window and a destroyed one both read as an empty string; only IsWindow tells them
  // apart.
  EXPECT_EQ(windows.GetWindowText(w), L"");
}

TEST_F(Win32Windows, MinimisedMaximisedAndRestored) {
  Win32WindowSystem windows;
  // The framed style gives the window the minimise, maximise and restore states of an ordinary
  // program window.
  HWND w = MakeWindow(200, 150, 400, 300, 0x336699, L"framed", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(w);
  ::ShowWindow(w, SW_MINIMIZE);
  // The window belongs to this thread, so messages posted by the state change are handled only
  // while the test pumps.
  Pump(50);
  EXPECT_TRUE(windows.IsIconic(w));
  EXPECT_TRUE(windows.IsWindowVisible(w));  // minimised is not closed
  ::ShowWindow(w, SW_RESTORE);
  Pump(50);
  EXPECT_FALSE(windows.IsIconic(w));
  ::ShowWindow(w, SW_MAXIMIZE);
  Pump(50);
  EXPECT_TRUE(windows.IsZoomed(w));
  ::ShowWindow(w, SW_RESTORE);
  Pump(50);
  EXPECT_FALSE(windows.IsZoomed(w));
  RECT rect{};
  ASSERT_TRUE(windows.GetWindowRect(w, rect));
  // The size given at creation includes the frame, so the restored rectangle is 200 + 400 = 600 by
  // 150 + 300 = 450, unchanged by the two round trips.
  EXPECT_EQ(rect, (RECT{200, 150, 600, 450}));
  EXPECT_FALSE(Win32WindowSystem::IsCloaked(w));
}

// Wine implements no DWM frame bounds, so only the fallback runs here: the
// bounds themselves are checked only on Windows.
TEST_F(Win32Windows, FrameBoundsFallBackToWindowRectAndSaySoOnce_DwmBoundsUncheckedUnderWine) {
  Win32WindowSystem windows;
  HWND w = MakeWindow(300, 200, 320, 240, 0x804020, L"bounds", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
  ASSERT_TRUE(w);
  // The capture has to exist before the first bounds query, since the fallback is logged only once
  // per window system object used here.
  LogCapture log;
  // -1 stands for not yet tried; the first query on a live window settles it to 1 or 0.
  EXPECT_EQ(windows.DwmBoundsAvailable(), -1);
  RECT bounds{};
  // The result says where the bounds came from: true for DWM, false for the fallback.
  const bool fromDwm = windows.GetExtendedFrameBounds(w, bounds);
  RECT rect{};
  ASSERT_TRUE(windows.GetWindowRect(w, rect));
  if (fromDwm) {
    // Windows: the visible frame lies within the window rectangle, which
    // also holds the invisible resize borders.
    EXPECT_EQ(windows.DwmBoundsAvailable(), 1);
    EXPECT_GE(bounds.left, rect.left);
    EXPECT_LE(bounds.right, rect.right);
    EXPECT_LT(bounds.left, bounds.right);
    EXPECT_EQ(log.Count("GetWindowRect"), 0);
    return;
  }
  EXPECT_EQ(windows.DwmBoundsAvailable(), 0);
  // A second query takes the fallback again, yet the counts below stay at one over both calls.
  EXPECT_FALSE(windows.GetExtendedFrameBounds(w, bounds));
  EXPECT_EQ(log.Count("DwmGetWindowAttribute(DWMWA_EXTENDED_FRAME_BOUNDS) failed (0x", 2), 1);
  EXPECT_EQ(log.Count("window rectangles come from GetWindowRect", 2), 1);
  // A window that is gone says nothing about DWM.
  ::DestroyWindow(w);
  EXPECT_FALSE(windows.GetExtendedFrameBounds(w, bounds));
}

TEST_F(Win32Windows, InjectedInputReachesTheWindowProcedure) {
  Win32WindowSystem windows;
  // Topmost and away from the other tests' windows, so that the pointer's
  // point is this window's.
  HWND w = MakeWindow(1400, 700, 400, 300, 0x202020, L"input");
  ASSERT_TRUE(w);
  ::SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ::SetForegroundWindow(w);
  ::SetFocus(w);
  Pump(50);

  // The window starts at (1400, 700) and has no frame, so this desktop point is (121, 34) in its
  // client area. The move also places the pointer for the button and wheel events that follow.
  windows.InjectInput(KelInputEvent{KelInputEvent::kMouseMove, 1521, 734, 0, false});
  Message m{};
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSEMOVE, m));
  const POINT p = windows.GetCursorPos();
  EXPECT_EQ(p.x, 1521);
  EXPECT_EQ(p.y, 734);
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 121);  // client coordinates
  EXPECT_EQ(GET_Y_LPARAM(m.lParam), 34);

  struct Button {
    // Code 2 is the middle button and 3 the right one, so the codes do not follow the Windows
    // order of left, right, middle.
    int code;
    UINT down;
    UINT up;
  };
  // 0 is the touch-back server's left button.
  for (const Button& b : {Button{1, WM_LBUTTONDOWN, WM_LBUTTONUP}, Button{0, WM_LBUTTONDOWN, WM_LBUTTONUP},
                          Button{3, WM_RBUTTONDOWN, WM_RBUTTONUP}, Button{2, WM_MBUTTONDOWN, WM_MBUTTONUP}}) {
    SCOPED_TRACE(b.code);
    // The event's own coordinates are zero, but the messages below report (121, 34): a button acts
    // where the pointer already stands.
    windows.InjectInput(KelInputEvent{KelInputEvent::kMouseButton, 0, 0, b.code, true});
    windows.InjectInput(KelInputEvent{KelInputEvent::kMouseButton, 0, 0, b.code, false});
    // Each wait resumes after the message it last matched, so the clicks of code 1 cannot satisfy
    // the checks for code 0, which expects the same messages.
    ASSERT_TRUE(WaitForMessage(w, b.down, m));
    EXPECT_EQ(GET_X_LPARAM(m.lParam), 121);
    EXPECT_EQ(GET_Y_LPARAM(m.lParam), 34);
    ASSERT_TRUE(WaitForMessage(w, b.up, m));
  }

  windows.InjectInput(KelInputEvent{KelInputEvent::kWheel, 0, 0, -240, false});
  ASSERT_TRUE(WaitForMessage(w, WM_MOUSEWHEEL, m));
  // Two wheel notches of 120 towards the user; the negative sign has to survive the packing into
  // wParam.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(m.wParam), -240);

  windows.InjectInput(KelInputEvent{KelInputEvent::kKey, 0, 0, 'A', true});
  windows.InjectInput(KelInputEvent{KelInputEvent::kKey, 0, 0, 'A', false});
  // Keys go to the window with the focus, not to the one under the pointer, which is why the test
  // set the focus first.
  ASSERT_TRUE(WaitForMessage(w, WM_KEYDOWN, m));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));
  ASSERT_TRUE(WaitForMessage(w, WM_KEYUP, m));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('A'));

  // What the system cannot take is logged and sent nowhere.
  LogCapture log;
  windows.InjectInput(KelInputEvent{KelInputEvent::kMouseButton, 0, 0, 7, true});
  windows.InjectInput(KelInputEvent{KelInputEvent::kKey, 0, 0, 0x1234, true});
  windows.InjectInput(KelInputEvent{42, 0, 0, 0, true});
  EXPECT_EQ(log.Count("unknown mouse button 7", 2), 1);
  // The log prints the code in decimal: 0x1234 is 4660, far above the one-byte range of virtual
  // keys.
  EXPECT_EQ(log.Count("no virtual key 4660", 2), 1);
  EXPECT_EQ(log.Count("unknown input kind 42", 2), 1);
}

TEST_F(Win32Windows, SlideShowIsAVisibleScreenClassWindow) {
  Win32WindowSystem windows;
  // This holds only while no other program on the desktop shows a window of that class.
  EXPECT_FALSE(windows.IsSlideShowShowing());
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = ::DefWindowProcW;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.lpszClassName = L"screenClass";
  // Registration must succeed under this exact name, because the class is what marks the slide
  // show. The test removes the class at the end, after the window, since a class with a live
  // window cannot be unregistered.
  ASSERT_TRUE(::RegisterClassExW(&wc));
  HWND show = ::CreateWindowExW(0, L"screenClass", L"slide show", WS_POPUP, 0, 0, 100, 100, nullptr,
                                nullptr, wc.hInstance, nullptr);
  ASSERT_TRUE(show);
  // The window was created without WS_VISIBLE, so existing is not enough.
  EXPECT_FALSE(windows.IsSlideShowShowing());  // not shown yet
  ::ShowWindow(show, SW_SHOWNOACTIVATE);
  EXPECT_TRUE(windows.IsSlideShowShowing());
  ::DestroyWindow(show);
  ::UnregisterClassW(L"screenClass", wc.hInstance);
  EXPECT_FALSE(windows.IsSlideShowShowing());
}

}  // namespace
