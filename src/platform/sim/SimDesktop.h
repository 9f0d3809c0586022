// The simulated desktop: an in-memory stand-in for the windowing system, the
// displays, the process table and the screen, used by the tests and the demo.
//
// Everything is scriptable (monitors with rotation, windows with their Z order
// and states, cursor, foreground window, slide show, processes) and recorded
// (shell launches, injected input, timer-resolution calls). Window rectangles
// are desktop coordinates, also for child windows; a minimised window reports
// kIconicRect.
//
// Pictures: the desktop colour inside monitors, black outside, each visible
// window painted bottom to top in its own colour (optionally striped every 8
// rows), and a render counter in the top-left kCounterBlock x kCounterBlock
// pixels (B, G, R = its low, middle, high byte; see ReadCounter), so every
// picture differs from the one before. Like a real screen's pictures they
// hold no pointer: the capture back ends draw it from GetCursorImage, which
// gives the cursor (an arrow, or what SetCursorImage set) at the cursor
// position once SetCursorShown(true) is called; a fresh desktop shows none,
// so that pictures stay exactly what the test painted.
//
// Thread-safe: one mutex guards the whole state; rendering holds it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/display/IDisplaySystem.h"
#include "platform/process/IProcessSystem.h"
#include "platform/screen/IScreenSource.h"
#include "platform/sim/SimPicturePainter.h"
#include "platform/window/IWindowSystem.h"

namespace kelcast {

struct SimWindowConfig {
  RECT rect{};
  std::wstring className = L"SimWindow";
  std::wstring title;
  HWND parent = 0;
  HWND owner = 0;
  bool visible = true;
  bool iconic = false;
  bool zoomed = false;
  uint32_t colour = 0xFF808080;   // 0xAARRGGBB: B,G,R,A in memory
  uint32_t stripeColour = 0;      // 0: solid
  int32_t frameInset = 0;         // compositor bounds lie this far inside left, right, bottom
  bool frameBoundsFail = false;   // the compositor cannot tell
};

struct SimMonitorConfig {
  std::wstring name = L"\\\\.\\DISPLAY1";
  std::wstring deviceString = L"Sim Display";
  std::wstring deviceId = L"sim\\display";
  DWORD stateFlags = kDisplayAttachedToDesktop | kDisplayPrimaryDevice;
  KelDisplayMode mode{0, 0, 1920, 1080, 0};
  bool hasMode = true;
};

struct SimShellLaunch {
  std::wstring verb;
  std::wstring file;
  std::wstring parameters;
};

class SimDesktop : public IWindowSystem,
                   public IDisplaySystem,
                   public IProcessSystem,
                   public IScreenSource {
 public:
  static inline const HWND kDesktopWindow = HandleFromNumber<HWND>(0x00010010);
  static constexpr uint32_t kDesktopColour = SimPicturePainter::kDesktopColour;
  static constexpr int kCounterBlock = SimPicturePainter::kCounterBlock;
  // Where a minimised window is, as the system reports it.
  static constexpr RECT kIconicRect{-32000, -32000, -31840, -31972};

  SimDesktop();
  ~SimDesktop() override = default;

  // One 1920x1080 primary monitor, no windows, nothing recorded.
  void Reset();

  // --- script: monitors (index = enumeration order)
  void ClearMonitors();
  int AddMonitor(const SimMonitorConfig& config);
  bool SetMonitorMode(int index, const KelDisplayMode& mode);
  // Width and height swap when the rotation turns by 90 or 270 degrees.
  bool RotateMonitor(int index, int orientation);
  // Resizes the primary monitor.
  void SetPrimaryResolution(int width, int height);

  // --- script: windows (a new window goes to the top of the Z order)
  HWND AddWindow(const SimWindowConfig& config);
  bool DestroyWindow(HWND window);
  bool MoveWindow(HWND window, const RECT& rect);
  bool SetVisible(HWND window, bool visible);
  bool SetIconic(HWND window, bool iconic);
  bool SetZoomed(HWND window, bool zoomed);
  bool SetTitle(HWND window, const std::wstring& title);
  bool SetColour(HWND window, uint32_t colour);
  // Moves the window and its descendants to the top of the Z order.
  bool BringToTop(HWND window);
  // Any value, also one that is no window.
  void SetForegroundWindow(HWND window);
  void SetCursorPos(POINT point);
  void SetCursorShown(bool shown);
  // The image (premultiplied B,G,R,A) and hot spot; position is ignored.
  void SetCursorImage(const KelCursorImage& image);
  // The arrow a fresh desktop has (see SimPicturePainter::ArrowCursor).
  static KelCursorImage ArrowCursor() { return SimPicturePainter::ArrowCursor(); }

  // --- script: the rest
  void SetSlideShowShowing(bool showing) { slideShow_.store(showing); }

  void AddProcess(const std::wstring& exeName);
  bool RemoveProcess(const std::wstring& exeName);  // one instance
  void SetShellLaunchFails(bool fails);
  void AdvanceTicks(uint32_t milliseconds) { tickOffset_.fetch_add(milliseconds); }

  // A launched "*.exe" joins the process table under its base name.
  // --- records
  std::vector<SimShellLaunch> ShellLaunches() const;
  std::vector<KelInputEvent> InjectedInput() const;
  int TimerPeriodBegins() const { return timerBegins_.load(); }
  int TimerPeriodEnds() const { return timerEnds_.load(); }
  int PriorityHints() const { return priorityHints_.load(); }
  uint32_t RenderCount() const { return renders_.load(); }
  static uint32_t ReadCounter(const uint8_t* firstPixel) {
    return SimPicturePainter::ReadCounter(firstPixel);
  }

  // IWindowSystem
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
  HWND GetDesktopWindow() override { return kDesktopWindow; }
  void InjectInput(const KelInputEvent& event) override;
  bool IsSlideShowShowing() override { return slideShow_.load(); }

  // IDisplaySystem
  bool EnumDisplayDevice(uint32_t index, KelDisplayDevice& device) override;
  bool GetCurrentMode(const std::wstring& deviceName, KelDisplayMode& mode) override;
  HMONITOR MonitorFromRect(const RECT& rect, bool defaultToPrimary) override;
  void GetPrimaryResolution(int& width, int& height) override;
  std::wstring GetMainMonitorName() override;

  // IProcessSystem
  int CountProcesses(const std::wstring& exeName) override;
  bool ShellLaunch(const std::wstring& verb, const std::wstring& file,
                   const std::wstring& parameters) override;
  int TerminateProcesses(const std::wstring& exeName) override;
  uint32_t GetTickCount() override;
  void TimeBeginPeriod(uint32_t) override { timerBegins_.fetch_add(1); }
  void TimeEndPeriod(uint32_t) override { timerEnds_.fetch_add(1); }
  void SetThreadPriorityHint(KelThreadPriority) override { priorityHints_.fetch_add(1); }

  // IScreenSource
  bool RenderArea(const RECT& area, const std::vector<HWND>& excluded,
                  std::vector<uint8_t>& out) override;
  bool RenderWindow(HWND window, RECT& rect, std::vector<uint8_t>& out) override;
  bool GetCursorImage(KelCursorImage& cursor) override;

 private:
  struct Window {
    HWND handle = 0;
    SimWindowConfig config;
  };

  // All below: called with mutex_ held.
  Window* Find(HWND window);
  bool ShownLocked(const Window& w);          // visible, not iconic, ancestors too
  bool HasAncestorLocked(const Window& w, HWND ancestor);
  int PrimaryIndexLocked() const;
  RECT MonitorRectLocked(size_t index) const;
  bool MonitorUsableLocked(size_t index) const;
  void PaintWindowLocked(const Window& w, const RECT& area, uint8_t* dst);

  mutable std::mutex mutex_;
  std::vector<SimMonitorConfig> monitors_;       // guarded by mutex_
  std::vector<Window> windows_;                // guarded by mutex_; Z order, top first
  uint32_t nextHandle_ = 0x00020000;           // guarded by mutex_
  HWND foreground_ = 0;                        // guarded by mutex_
  POINT cursor_;                               // guarded by mutex_
  bool cursorShown_ = false;                   // guarded by mutex_
  KelCursorImage cursorImage_;                 // guarded by mutex_
  std::vector<std::wstring> processes_;        // guarded by mutex_
  std::vector<SimShellLaunch> launches_;       // guarded by mutex_
  bool launchFails_ = false;                   // guarded by mutex_
  std::vector<KelInputEvent> input_;           // guarded by mutex_
  SimPicturePainter painter_;                  // guarded by mutex_
  std::vector<RECT> usableMonitors_;           // guarded by mutex_; scratch of RenderArea

  std::atomic<bool> slideShow_{false};
  std::atomic<uint32_t> tickOffset_{0};
  std::atomic<int> timerBegins_{0};
  std::atomic<int> timerEnds_{0};
  std::atomic<int> priorityHints_{0};
  std::atomic<uint32_t> renders_{0};
};

}  // namespace kelcast
