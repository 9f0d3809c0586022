// Knobs and counters of the capture back ends, process-wide because the
// capturer creates its back ends itself. A test tells a kind of back end to
// fail its next Init or Capture calls and reads what happened.
// All members are atomic; any thread may call.
#pragma once

#include <atomic>

namespace kelcast {

enum class KelCaptureKind { kDXGI = 0, kGDI = 1, kPrintWindow = 2 };

class KelCaptureFaults {
 public:
  static constexpr int kAlways = -1;

  struct Counters {
    int created = 0;
    int destroyed = 0;
    int inits = 0;        // Init calls
    int initFailures = 0;
    int captures = 0;     // Capture calls
    int pictures = 0;     // Capture calls that produced a picture
    int releases = 0;
  };

  // The next `count` calls fail (kAlways: all of them until Reset).
  static void FailInit(KelCaptureKind kind, int count = kAlways);
  static void FailCapture(KelCaptureKind kind, int count = kAlways);
  static void FailDpiMonitorServer(bool fail);
  static Counters Get(KelCaptureKind kind);
  static int DpiMonitorServerRuns();
  // No faults, counters at zero.
  static void Reset();

  // Used by the back ends: true when this call must fail (consumes one).
  static bool TakeInitFault(KelCaptureKind kind);
  static bool TakeCaptureFault(KelCaptureKind kind);
  static bool DpiMonitorServerFails();
  static void Count(KelCaptureKind kind, int Counters::*field);
  static void CountDpiMonitorServerRun();
};

}  // namespace kelcast
