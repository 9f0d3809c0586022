// What KelCaptureTargetWatch reads from and changes on the capturer it
// watches for, and nothing more: the watch sees the capture target, the two
// rectangles and the stop flag, and acts by sending window events, storing
// the window rectangle, re-opening the window back end and pausing for a
// minimised window. The capturer's shared KelCaptureState implements it; a
// test can give the watch a fake.
//
// Called on the thread that calls the watch (the capture thread inside a
// pass, or the caller of PrepareCapture and CutoverWindowHwnd).
#pragma once

#include "platform/WinTypes.h"

namespace kelcast {

class IKelCaptureWatchTarget {
 public:
  virtual ~IKelCaptureWatchTarget() = default;

  // The cast window, or one of the capturer's kTarget* values.
  virtual HWND Target() const = 0;
  // Preview casting follows the window without events.
  virtual bool InPreviewMode() const = 0;
  // The capturer is stopping: long searches end early.
  virtual bool CaptureEnded() const = 0;
  virtual RECT WindowRect() = 0;
  virtual RECT DesktopRect() = 0;

  virtual void SetWindowRect(const RECT& rect) = 0;
  // Opens the window back end again for the target at `rect`.
  virtual void ReopenWindowCapture(const RECT& rect) = 0;
  // Pauses capture until the window is restored (which the capturer reports).
  virtual void PauseMinimised() = 0;
  // One OnCaptureWindowChanged to the host.
  virtual void SendWindowEvent(int event, const RECT& rect) = 0;
};

}  // namespace kelcast
