// The capturer's watch of what it casts: whether the cast window still
// exists, has moved, is minimised or covered (and the window events sent to
// the host for each), the window rectangle rule, the rectangle published to
// the extended-screen companion process, and the two probes of the extended
// screen (the companion's shared memory, the search for a second physical
// display).
//
// It works on its capturer's fields and runs on the capture thread inside a
// pass (captureMutex held), except the rectangle rule and event 1 from
// PrepareCapture and CutoverWindowHwnd, which run on the caller's thread.
#pragma once

#include <string>

#include "platform/WinTypes.h"

class KelMediaVideoCapturer;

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

  explicit KelCaptureTargetWatch(KelMediaVideoCapturer& capturer) : c_(capturer) {}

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

 private:
  bool TaskbarPreviewActive();
  bool ForegroundCovers(const RECT& rect);
  bool OverlappedByWindowAbove(const RECT& rect);

  KelMediaVideoCapturer& c_;
  // The companion's mutex timed out once: its holder is gone or hung (a POSIX
  // semaphore is not handed back when its holder dies), so later reads only
  // try it instead of waiting the full time on every pass. Capture thread only.
  bool extendMutexStuck_ = false;
};
