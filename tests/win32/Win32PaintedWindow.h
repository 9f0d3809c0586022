// Borderless top-level windows that a test paints itself: a solid colour and
// an optional marker square, drawn for WM_PAINT and for WM_PRINTCLIENT (what
// PrintWindow asks for). Made and pumped on the test's thread.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace kelcast {

// 0xRRGGBB as the screen source gives it: B,G,R,A in memory, A = 0xFF.
inline uint32_t Opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

inline uint32_t PixelAt(const std::vector<uint8_t>& picture, int width, int x, int y) {
  uint32_t p;
  std::memcpy(&p, picture.data() + (static_cast<size_t>(y) * width + x) * 4, 4);
  return p;
}

class Win32PaintedWindow {
 public:
  struct Look {
    uint32_t colour = 0;  // 0xRRGGBB
    RECT marker{};        // client coordinates; empty for none
    uint32_t markerColour = 0;
  };

  // Shown at (x, y), w x h, above the windows made before it.
  Win32PaintedWindow(int x, int y, int w, int h, const Look& look) : look_(look) {
    static const ATOM klass = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Proc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_CROSS));
      wc.lpszClassName = L"KelTestPaintedWindow";
      return RegisterClassExW(&wc);
    }();
    window_ = CreateWindowExW(WS_EX_TOPMOST, reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(klass)),
                              L"painted", WS_POPUP, x, y, w, h, nullptr, nullptr,
                              GetModuleHandleW(nullptr), this);
    if (!window_) return;
    ShowWindow(window_, SW_SHOWNOACTIVATE);
    UpdateWindow(window_);
    Settle();
  }
  ~Win32PaintedWindow() {
    if (window_) DestroyWindow(window_);
    Settle(50);
  }
  Win32PaintedWindow(const Win32PaintedWindow&) = delete;
  Win32PaintedWindow& operator=(const Win32PaintedWindow&) = delete;

  HWND Handle() const { return window_; }
  // Makes it the active window: Wine gives the pointer the class's cursor
  // only over the window that has the input.
  void Activate() {
    SetForegroundWindow(window_);
    Settle(100);
  }

  // Handles the thread's messages for `ms` so that windows are drawn and the
  // X server has shown them.
  static void Settle(int ms = 300) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static COLORREF Ref(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

  void Paint(HDC dc) const {
    RECT client;
    GetClientRect(window_, &client);
    HBRUSH brush = CreateSolidBrush(Ref(look_.colour));
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    if (look_.marker.right > look_.marker.left) {
      HBRUSH mark = CreateSolidBrush(Ref(look_.markerColour));
      FillRect(dc, &look_.marker, mark);
      DeleteObject(mark);
    }
  }

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Win32PaintedWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self && self->window_ == window) {
      if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        self->Paint(dc);
        EndPaint(window, &ps);
        return 0;
      }
      if (message == WM_PRINTCLIENT) {
        self->Paint(reinterpret_cast<HDC>(wParam));
        return 0;
      }
      if (message == WM_ERASEBKGND) return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  Look look_;
  HWND window_ = nullptr;
};

}  // namespace kelcast
