// What the stages get when no platform back end could be chosen: every
// operation fails (false, empty, 0) and the first one logs why, so a host
// that chose nothing on a machine without a display casts nothing instead of
// a synthetic desktop. Any thread may call.
#pragma once

#include <atomic>
#include <string>

#include "platform/display/IDisplaySystem.h"
#include "platform/process/IProcessSystem.h"
#include "platform/screen/IScreenSource.h"
#include "platform/window/IWindowSystem.h"

namespace kelcast {

class KelNullDesktop : public IWindowSystem,
                       public IDisplaySystem,
                       public IProcessSystem,
                       public IScreenSource {
 public:
  // `reason` is logged (once) by the first call that fails.
  explicit KelNullDesktop(std::string reason) : reason_(std::move(reason)) {}

  // IWindowSystem
  bool IsWindow(HWND) override { return Fail(); }
  bool IsWindowVisible(HWND) override { return Fail(); }
  bool IsIconic(HWND) override { return Fail(); }
  bool IsZoomed(HWND) override { return Fail(); }
  bool GetWindowRect(HWND, RECT&) override { return Fail(); }
  bool GetExtendedFrameBounds(HWND, RECT&) override { return Fail(); }
  std::wstring GetClassName(HWND) override { return Fail(), std::wstring(); }
  std::wstring GetWindowText(HWND) override { return Fail(), std::wstring(); }
  HWND GetParent(HWND) override { return Fail(), HWND{}; }
  HWND GetOwner(HWND) override { return Fail(), HWND{}; }
  std::vector<HWND> EnumTopLevelWindows() override { return Fail(), std::vector<HWND>(); }
  HWND GetForegroundWindow() override { return Fail(), HWND{}; }
  HWND WindowFromPoint(POINT) override { return Fail(), HWND{}; }
  POINT GetCursorPos() override { return Fail(), POINT{}; }
  HWND GetDesktopWindow() override { return Fail(), HWND{}; }
  void InjectInput(const KelInputEvent&) override { Fail(); }
  bool IsSlideShowShowing() override { return Fail(); }

  // IDisplaySystem
  bool EnumDisplayDevice(uint32_t, KelDisplayDevice&) override { return Fail(); }
  bool GetCurrentMode(const std::wstring&, KelDisplayMode&) override { return Fail(); }
  HMONITOR MonitorFromRect(const RECT&, bool) override { return Fail(), HMONITOR{}; }
  void GetPrimaryResolution(int& width, int& height) override;
  std::wstring GetMainMonitorName() override { return Fail(), std::wstring(); }

  // IProcessSystem
  int CountProcesses(const std::wstring&) override { return Fail(), 0; }
  bool ShellLaunch(const std::wstring&, const std::wstring&, const std::wstring&) override {
    return Fail();
  }
  int TerminateProcesses(const std::wstring&) override { return Fail(), 0; }
  uint32_t GetTickCount() override;  // the clock still runs
  void TimeBeginPeriod(uint32_t) override {}
  void TimeEndPeriod(uint32_t) override {}
  void SetThreadPriorityHint(KelThreadPriority) override {}

  // IScreenSource
  bool RenderArea(const RECT&, const std::vector<HWND>&, std::vector<uint8_t>&) override {
    return Fail();
  }
  bool RenderWindow(HWND, RECT&, std::vector<uint8_t>&) override { return Fail(); }
  bool GetCursorImage(KelCursorImage&) override { return Fail(); }

  int Calls() const { return calls_.load(); }

 private:
  bool Fail();  // logs the reason on the first call; always false

  const std::string reason_;
  std::atomic<int> calls_{0};
};

}  // namespace kelcast
