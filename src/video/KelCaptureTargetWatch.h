// The capturer's watch of what it casts: whether the cast window still
// exists, has moved, is minimised or covered (and the window events sent to
// the host for each), the window rectangle rule, the rectangle published to
// the extended-screen companion process, and the two probes of the extended
// screen (the companion's shared memory, the search for a second physical
// display).
//
// It acts on its capturer only through IKelCaptureWatchTarget and keeps its
// own state (moved, on top, still passes, taskbar hover, the windows above).
// It runs on the capture thread inside a pass (the capturer's pass lock
// held), except the rectangle rule from PrepareCapture and CutoverWindowHwnd,
// which runs on the caller's thread under the same lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "video/IKelCaptureWatchTarget.h"

namespace kelcast {

// One window found above the cast window by the covered test.
struct WindowHwndInfo {
  HWND window = 0;
  int position = 0;   // in the enumeration, top first
  RECT rect;
  std::string title;       // local code page
  std::string className;
};

class KelCaptureTargetWatch {
 public:
  // Window events (OnCaptureWindowChanged).
  enum Event {
    kEventRect = 1,
    kEventGone = 2,
    kEventOnTop = 4,
    kEventCovered = 5,
    kEventMoved = 6,
    kEventMinimised = 10,
    kEventRestored = 11,
  };
  static constexpr uint32_t kTaskbarHoverMs = 500;
  static constexpr int kStillPassesForRect = 6;
  static constexpr const char* kExtendMemory = "ShareMemory_QZL_Extend";
  static constexpr const char* kExtendMutex = "__QZL_Extend_MUTEX__";
  static constexpr int kExtendMutexWaitMs = 5000;

  // Creates the four shared values the window rectangle is published in.
  explicit KelCaptureTargetWatch(IKelCaptureWatchTarget& target);

  // True while the target is a visible window; else "Window is close" and event 2.
  bool CheckWindowExit();
  // True when the window may be captured by its screen area.
  bool WindowsOrRect();
  // Compositor bounds (else the window rectangle), published, then cut to an
  // even width and height.
  RECT WindowRectangle(HWND window);
  bool IsCovered(const RECT& rect);
  void PublishWindowRect(const RECT& rect);
  // Text at the start of the companion's shared memory (at most 255
  // characters); "" when it does not exist. A "test" text is erased.
  std::string ReadExtendMemory();
  RECT FindPhysicalExtendScreen();
  // The capturer changed the window's geometry itself (a turned screen): the
  // next still pass reports the rectangle again (event 1).
  void NoteWindowMoved() { windowMoved_ = true; }
  // Windows above the target found by the last covered test.
  const std::vector<WindowHwndInfo>& WindowsAbove() const { return windowsAbove_; }

 private:
  bool TaskbarPreviewActive();
  bool ForegroundCovers(const RECT& rect);
  bool OverlappedByWindowAbove(const RECT& rect);

  IKelCaptureWatchTarget& c_;
  void* windowRectShare_[4] = {};
  std::vector<WindowHwndInfo> windowsAbove_;
  bool windowMoved_ = false;
  bool windowOnTop_ = false;
  int32_t topCount_ = 0;
  bool taskbarHoverExpired_ = false;
  uint64_t taskbarHoverTick_ = 0;
  // The companion's mutex timed out once: its holder is gone or hung (a POSIX
  // semaphore is not handed back when its holder dies), so later reads only
  // try it instead of waiting the full time on every pass. Capture thread only.
  bool extendMutexStuck_ = false;
};

}  // namespace kelcast
