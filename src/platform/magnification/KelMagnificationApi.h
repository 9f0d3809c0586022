// The magnification facility of screens without a magnifier of their own:
// hidden host windows and the magnifier control, the per-thread message
// queues with their timers, over the platform's screen. The control renders
// the desktop without its filtered windows (IScreenSource::RenderArea with
// exclusions) and hands the picture to its scaling callback synchronously.
//
// Process-wide, all static; any thread may call. A window belongs to no
// thread; a timer posts to the thread that set it. GetMessage blocks until a
// message is posted to the calling thread or one of its timers is due.
// Knobs and records serve the tests (fake-style). System() is the facility
// the magnifier uses: the platform screen's own (the system's Magnification
// API on Windows) or this one as an IMagnificationSystem.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/magnification/IMagnificationSystem.h"
#include "platform/magnification/MagnificationTypes.h"

namespace kelcast {

class KelMagnificationApi {
 public:
  using WindowProc = IMagnificationSystem::WindowProc;
  using Message = IMagnificationSystem::Message;

  // The platform screen's magnifier, else this facility.
  static IMagnificationSystem& System();
  // This facility as an IMagnificationSystem.
  static IMagnificationSystem& Own();

  static bool Initialize();
  static bool Uninitialize();

  // 0 on success, kErrorClassAlreadyExists when the name is taken.
  static DWORD RegisterWindowClass(const std::wstring& name, WindowProc proc);
  static bool UnregisterWindowClass(const std::wstring& name);
  // 0 when the class is unknown.
  static HWND CreateHostWindow(const std::wstring& className, const RECT& rect);
  // The "Magnifier" control as a child of `host`; 0 when host is unknown.
  static HWND CreateMagnifierControl(HWND host, const RECT& rect);
  static bool DestroyWindow(HWND window);
  static bool IsWindow(HWND window);
  static HWND GetParent(HWND window);
  static std::wstring GetClassName(HWND window);
  static void SetUserData(HWND window, intptr_t value);
  static intptr_t GetUserData(HWND window);
  static uint32_t GetStyle(HWND window);
  static void SetStyle(HWND window, uint32_t style);

  static bool SetImageScalingCallback(HWND control, MagImageScalingCallback callback);
  static bool SetWindowFilterList(HWND control, uint32_t mode, int count, const HWND* windows);
  // Renders `source` without the filtered windows and calls the scaling callback.
  static bool SetWindowSource(HWND control, const RECT& source);

  static DWORD GetCurrentThreadId();
  static bool PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam = 0,
                                intptr_t lParam = 0);
  static bool SetTimer(HWND window, uintptr_t id, uint32_t milliseconds);
  static bool KillTimer(HWND window, uintptr_t id);
  // 1 with a message, 0 for kWmQuit.
  static int GetMessage(Message& message);
  static intptr_t DispatchMessage(const Message& message);

  // --- knobs and records
  static void FailInitialize(bool fail);
  static void FailScalingCallback(bool fail);
  static std::vector<HWND> LastFilterList();
  static int FilterListCalls();
  static int SourcesRendered();
  static int LiveWindows();
  static int InitializeCount();    // Initialize minus Uninitialize
  // No knobs, no records, no classes, windows, queues or timers.
  static void Reset();
};

}  // namespace kelcast
