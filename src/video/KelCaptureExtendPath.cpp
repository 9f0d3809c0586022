/*
 * Runs a pass over an extended screen in two steps: a probe looks up the screen's rectangle and
 * stores a changed one, then a capture grabs a picture and pushes it to the sink. Passes with no
 * rectangle or an empty picture raise extendWait_, which ProbeVirtual reads to fall back to the
 * desktop. physicalMissing_ separately counts failed searches for the physical screen.
 */
#include "video/KelCaptureExtendPath.h"

#include <ostream>

#include "frame/KelLog.h"
#include "platform/display/ExtendScreenMonitor.h"
#include "video/KelCaptureBackEnds.h"
#include "video/KelCapturePacer.h"
#include "video/KelCapturePictureSink.h"
#include "video/KelCaptureState.h"
#include "video/KelCaptureTargetWatch.h"

namespace kelcast {

namespace {

std::ostream& operator<<(std::ostream& os, const RECT& r) {
  return os << r.left << "," << r.top << "," << r.right << "," << r.bottom;
}

}  // namespace

KelCaptureExtendPath::KelCaptureExtendPath(KelCaptureState& state, KelCaptureBackEnds& backEnds,
                                           ExtendScreenMonitor& monitor,
                                           KelCaptureTargetWatch& watch, KelCapturePacer& pacer,
                                           KelCapturePictureSink& sink)
    : state_(state),
      backEnds_(backEnds),
      watch_(watch),
      pacer_(pacer),
      sink_(sink),
      monitor_(monitor) {}

void KelCaptureExtendPath::Restart() {
  extendWait_ = 0;
  physicalMissing_ = 0;
}

KelCaptureExtendPath::Retype KelCaptureExtendPath::ProbeVirtual() {
  Retype retype;
  const RECT r = monitor_.GetPrimaryOrExtendScreenResolution(ExtendScreenMonitor::kExtendScreen);
  // True once 321 waits are counted, about 8 seconds at the 25 ms each takes in MemoryWait. The
  // desktop's rectangle is then stored as the extended one until the monitor reports a different
  // rectangle.
  if (IsRectZero(r) && extendWait_ > kScreenWaitPasses) {
    KEL_LOG(1) << "start extend timeout ,change to desktop";
    extendWait_ = 0;
    const RECT desktop = state_.DesktopRect();
    state_.SetRect(state_.extendRect, desktop);
    return Retype{true, desktop, desktop};
  }
  if (!IsRectZero(r) && r != state_.GetRect(state_.extendRect)) {
    extendWait_ = 0;
    state_.SetRect(state_.extendRect, r);
    KEL_LOG(1) << r;
    retype = Retype{true, state_.DesktopRect(), r};
  }
  return retype;
}

void KelCaptureExtendPath::CaptureVirtual() {
  if (IsRectZero(state_.GetRect(state_.extendRect))) {
    ++extendWait_;
    MemoryWait();
    return;
  }
  Capture();
}

KelCaptureExtendPath::Retype KelCaptureExtendPath::ProbePhysical() {
  if (IsRectZero(state_.GetRect(state_.physicalRect))) pacer_.Sleep(1500);
  const RECT r = watch_.FindPhysicalExtendScreen();
  if (IsRectZero(r)) {
    // Counts misses in a row: 320 are tolerated and the 321st ends the capture. The stored
    // rectangle stays meanwhile, so a screen that returns in the same place needs no retype.
    if (++physicalMissing_ > kScreenWaitPasses) {
      physicalMissing_ = 0;
      KEL_LOG(1) << "Physics Screen remove";
      state_.ended.store(true);
      state_.paused.store(true);
      // With the pass lock held, as every window event of a pass.
      state_.SendEvent(KelCaptureTargetWatch::kEventGone, RECT{});
    }
    return {};
  }
  physicalMissing_ = 0;
  if (r == state_.GetRect(state_.physicalRect)) return {};
  extendWait_ = 0;
  state_.SetRect(state_.physicalRect, r);
  return Retype{true, state_.DesktopRect(), r};
}

void KelCaptureExtendPath::MemoryWait() {
  if (extendWait_ < kScreenWaitPasses && !watch_.ReadExtendMemory().empty()) {
    // The companion reports a problem: give up waiting and cast the desktop.
    pacer_.Sleep(1000);
    // Far above kScreenWaitPasses, so the next ProbeVirtual that still gets a zero rectangle falls
    // back at once, and the memory is not read again until the counter is reset.
    extendWait_ = 10000;
  }
  KEL_LOG(1) << "read extend memory";
  pacer_.Sleep(25);
}

void KelCaptureExtendPath::Capture() {
  KelCaptureImage image;
  if (!backEnds_.GrabExtend(image, state_.cursorVisible.load())) return;
  // Noted before the size check, so an empty picture counts as a frame for the pacer too.
  pacer_.NoteFrame();
  if (image.width < 1 || image.height < 1) {
    ++extendWait_;
    MemoryWait();
    return;
  }
  extendWait_ = 0;
  sink_.Push(image, -1, false);
}

}  // namespace kelcast
