// The capture passes of the extended screens: the virtual extended screen
// (target 0 in extended mode), whose rectangle the extended-screen monitor
// reports and whose companion process may give up through shared memory,
// and the second physical screen (target 1), searched for on every pass and
// given up after kScreenWaitPasses passes without it.
//
// Capture thread only, inside a pass (the pass lock held). A probe that finds
// a new rectangle returns it; the capturer re-types the capture with it
// (SetCaptureType) before the pass captures.
#pragma once

#include "platform/WinTypes.h"
#include "platform/capture/KelWinScreenCapture.h"

namespace kelcast {

class ExtendScreenMonitor;
class KelCaptureBackEnds;
class KelCapturePacer;
class KelCapturePictureSink;
class KelCaptureState;
class KelCaptureTargetWatch;

class KelCaptureExtendPath {
 public:
  // Passes a missing extended or physical screen is waited for.
  static constexpr int kScreenWaitPasses = 320;

  // A new capture type the pass found.
  struct Retype {
    bool needed = false;
    RECT screen{};
    RECT extended{};
  };

  KelCaptureExtendPath(KelCaptureState& state, KelCaptureBackEnds& backEnds,
                       ExtendScreenMonitor& monitor, KelCaptureTargetWatch& watch,
                       KelCapturePacer& pacer, KelCapturePictureSink& sink);

  // A new run of the capture loop: nothing waited for yet.
  void Restart();
  [[nodiscard]] Retype ProbeVirtual();
  void CaptureVirtual();
  // Reports the screen gone (ended, paused, event 2) once it stays missing.
  [[nodiscard]] Retype ProbePhysical();
  void CapturePhysical() { Capture(); }

 private:
  void Capture();
  void MemoryWait();

  KelCaptureState& state_;
  KelCaptureBackEnds& backEnds_;
  KelCaptureTargetWatch& watch_;
  KelCapturePacer& pacer_;
  KelCapturePictureSink& sink_;
  ExtendScreenMonitor& monitor_;
  int extendWait_ = 0;       // capture thread only
  int physicalMissing_ = 0;  // capture thread only
};

}  // namespace kelcast
