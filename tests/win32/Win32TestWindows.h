// A fixture in which the test plays the desktop's other programs on a Win32
// desktop (Wine on an X display, or Windows): it creates top-level windows
// of its own class, each painted one colour, and records what their window
// procedure receives. Windows belong to the test's thread; Pump() runs their
// messages.
#pragma once

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelcast {

class Win32TestWindows : public ::testing::Test {
 protected:
  struct Message {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };

  void SetUp() override {
    messages_ = &received_;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Procedure;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kClassName;
    ::RegisterClassExW(&wc);  // fails harmlessly when an earlier test registered it
  }

  void TearDown() override {
    for (HWND w : made_) {
      if (::IsWindow(w)) ::DestroyWindow(w);
    }
    Pump(0);
    messages_ = nullptr;
  }

  // A top-level window at (x, y), w by h pixels, painted `rgb` (0xRRGGBB).
  // WS_POPUP: no frame or caption, so its window rectangle is exactly that.
  HWND MakeWindow(int x, int y, int w, int h, uint32_t rgb, const wchar_t* title = L"kel test",
                  DWORD style = WS_POPUP | WS_VISIBLE, HWND parentOrOwner = nullptr) {
    HWND window = ::CreateWindowExW(0, kClassName, title, style, x, y, w, h, parentOrOwner, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (!window) return nullptr;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, static_cast<LONG_PTR>(rgb));
    ::InvalidateRect(window, nullptr, TRUE);
    ::UpdateWindow(window);
    made_.push_back(window);
    Pump(50);
    return window;
  }

  // Runs the thread's messages for `ms` milliseconds (at least once).
  void Pump(int ms) {
    const DWORD end = ::GetTickCount() + static_cast<DWORD>(ms);
    do {
      MSG msg;
      while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
      }
      if (ms > 0) ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (static_cast<int>(::GetTickCount() - end) < 0);
  }

  // Pumps until a message `message` reaches `window` (5 s at most).
  bool WaitForMessage(HWND window, UINT message, Message& found) {
    for (int i = 0; i < 500; ++i) {
      for (size_t k = seen_; k < received_.size(); ++k) {
        if (received_[k].window == window && received_[k].message == message) {
          found = received_[k];
          seen_ = k + 1;
          return true;
        }
      }
      Pump(10);
    }
    return false;
  }

  static constexpr const wchar_t* kClassName = L"KelWin32TestWindow";

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (messages_) messages_->push_back(Message{window, message, wParam, lParam});
    if (message == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(window, &ps);
      const auto rgb = static_cast<uint32_t>(::GetWindowLongPtrW(window, GWLP_USERDATA));
      HBRUSH brush = ::CreateSolidBrush(RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF));
      RECT client;
      ::GetClientRect(window, &client);
      ::FillRect(dc, &client, brush);
      ::DeleteObject(brush);
      ::EndPaint(window, &ps);
      return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }

  static inline std::vector<Message>* messages_ = nullptr;  // the test thread's only
  std::vector<Message> received_;
  size_t seen_ = 0;
  std::vector<HWND> made_;
};

}  // namespace kelcast
