// The magnification facility as the magnifier capturer uses it: hidden host
// windows with a magnifier control that renders the desktop without chosen
// windows and hands each picture to its scaling callback, the thread's
// message queue and its timers. Two exist: the system's (magnification.dll,
// platform/magnification/win32) and KelMagnificationApi's own over the
// platform's screen.
//
// Windows, timers and the message loop belong to the thread that made them;
// PostThreadMessage, IsWindow, GetParent, GetClassName and the class
// registry may be used from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/magnification/MagnificationTypes.h"

namespace kelcast {

class IMagnificationSystem {
 public:
  // A host window's procedure. It sees every message sent to the window and
  // hands those it does not handle to DefaultWindowProc.
  using WindowProc = intptr_t (*)(HWND window, uint32_t message, uintptr_t wParam, intptr_t lParam);
  struct Message {
    HWND window = 0;  // 0 for thread messages
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
  };

  virtual ~IMagnificationSystem() = default;

  // False when the facility cannot start (the reason is logged).
  virtual bool Initialize() = 0;
  virtual bool Uninitialize() = 0;

  // 0 on success, kErrorClassAlreadyExists when the name is taken, another
  // system error code otherwise.
  virtual DWORD RegisterWindowClass(const std::wstring& name, WindowProc proc) = 0;
  virtual bool UnregisterWindowClass(const std::wstring& name) = 0;
  // A hidden layered host window of a registered class; 0 on failure.
  virtual HWND CreateHostWindow(const std::wstring& className, const RECT& rect) = 0;
  // The "Magnifier" control as a visible child of `host`; 0 on failure.
  virtual HWND CreateMagnifierControl(HWND host, const RECT& rect) = 0;
  virtual bool DestroyWindow(HWND window) = 0;
  virtual bool IsWindow(HWND window) = 0;
  virtual HWND GetParent(HWND window) = 0;
  virtual std::wstring GetClassName(HWND window) = 0;
  virtual void SetUserData(HWND window, intptr_t value) = 0;
  virtual intptr_t GetUserData(HWND window) = 0;
  virtual uint32_t GetStyle(HWND window) = 0;
  virtual void SetStyle(HWND window, uint32_t style) = 0;
  virtual intptr_t DefaultWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                                     intptr_t lParam) = 0;

  virtual bool SetImageScalingCallback(HWND control, MagImageScalingCallback callback) = 0;
  virtual bool SetWindowFilterList(HWND control, uint32_t mode, int count, const HWND* windows) = 0;
  // Renders `source` without the filtered windows; the scaling callback runs
  // before this returns.
  virtual bool SetWindowSource(HWND control, const RECT& source) = 0;

  virtual DWORD GetCurrentThreadId() = 0;
  virtual bool PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam = 0,
                                 intptr_t lParam = 0) = 0;
  virtual bool SetTimer(HWND window, uintptr_t id, uint32_t milliseconds) = 0;
  virtual bool KillTimer(HWND window, uintptr_t id) = 0;
  // Blocks until a message for the calling thread (or one of its timers) is
  // due: 1 with a message, 0 for kWmQuit, -1 on failure.
  virtual int GetMessage(Message& message) = 0;
  virtual intptr_t DispatchMessage(const Message& message) = 0;
};

}  // namespace kelcast
