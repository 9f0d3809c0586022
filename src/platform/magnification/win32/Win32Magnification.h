// The system's magnification facility: the Magnification API of
// magnification.dll, loaded at run time from the system folder with our own
// declarations of its functions (the toolchain ships neither declarations
// nor an import library), and the User32 windows, timers and message queue
// around it. Without the DLL (or when MagInitialize fails) Initialize logs
// that privacy capture is unavailable and returns false.
//
// Process-wide (Instance), never destroyed. The DLL is loaded once, under a
// lock; the class registry is guarded by its own lock.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "platform/magnification/IMagnificationSystem.h"

namespace kelcast {

class Win32Magnification : public IMagnificationSystem {
 public:
  static Win32Magnification& Instance();

  // Whether magnification.dll and its functions could be loaded (loading
  // them on the first call); `error` says why not.
  bool Load(std::string& error);

  bool Initialize() override;
  bool Uninitialize() override;
  DWORD RegisterWindowClass(const std::wstring& name, WindowProc proc) override;
  bool UnregisterWindowClass(const std::wstring& name) override;
  HWND CreateHostWindow(const std::wstring& className, const RECT& rect) override;
  HWND CreateMagnifierControl(HWND host, const RECT& rect) override;
  bool DestroyWindow(HWND window) override;
  bool IsWindow(HWND window) override;
  HWND GetParent(HWND window) override;
  std::wstring GetClassName(HWND window) override;
  void SetUserData(HWND window, intptr_t value) override;
  intptr_t GetUserData(HWND window) override;
  uint32_t GetStyle(HWND window) override;
  void SetStyle(HWND window, uint32_t style) override;
  intptr_t DefaultWindowProc(HWND window, uint32_t message, uintptr_t wParam,
                             intptr_t lParam) override;
  bool SetImageScalingCallback(HWND control, MagImageScalingCallback callback) override;
  bool SetWindowFilterList(HWND control, uint32_t mode, int count, const HWND* windows) override;
  bool SetWindowSource(HWND control, const RECT& source) override;
  // The calling thread's id; its message queue exists from then on, so that
  // messages posted to it before its loop runs are kept.
  DWORD GetCurrentThreadId() override;
  bool PostThreadMessage(DWORD threadId, uint32_t message, uintptr_t wParam = 0,
                         intptr_t lParam = 0) override;
  bool SetTimer(HWND window, uintptr_t id, uint32_t milliseconds) override;
  bool KillTimer(HWND window, uintptr_t id) override;
  int GetMessage(Message& message) override;
  intptr_t DispatchMessage(const Message& message) override;

 private:
  // The Magnification API's functions, as magnification.dll exports them.
  using MagInitializeFn = BOOL(WINAPI*)();
  using MagUninitializeFn = BOOL(WINAPI*)();
  using MagSetWindowSourceFn = BOOL(WINAPI*)(HWND, RECT);
  using MagSetWindowFilterListFn = BOOL(WINAPI*)(HWND, DWORD, int, HWND*);
  using MagSetImageScalingCallbackFn = BOOL(WINAPI*)(HWND, MagImageScalingCallback);

  struct Api {
    MagInitializeFn initialize = nullptr;
    MagUninitializeFn uninitialize = nullptr;
    MagSetWindowSourceFn setWindowSource = nullptr;
    MagSetWindowFilterListFn setWindowFilterList = nullptr;
    MagSetImageScalingCallbackFn setImageScalingCallback = nullptr;
  };
  struct HostClass {
    WindowProc proc = nullptr;
    HBRUSH brush = nullptr;
  };

  Win32Magnification() = default;
  static LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  const Api* Loaded();  // null until Load succeeded

  std::mutex loadMutex_;
  bool loadTried_ = false;   // guarded by loadMutex_
  std::string loadError_;    // guarded by loadMutex_
  HMODULE module_ = nullptr; // guarded by loadMutex_, never freed
  Api api_;                  // written once under loadMutex_, before loaded_ is set
  std::atomic<bool> loaded_{false};
  int initialised_ = 0;      // guarded by loadMutex_: successful MagInitialize calls not undone

  std::mutex classMutex_;
  std::map<std::wstring, HostClass> classes_;  // guarded by classMutex_
};

}  // namespace kelcast
