/*
 * Copies rectangles in and out under rectMutex_, and turns the watch's requests into flags, host
 * events and back-end calls.
 */
#include "video/KelCaptureState.h"

#include "video/KelCaptureBackEnds.h"
#include "video/KelCastWindow.h"

namespace kelcast {

void KelCaptureState::SetRect(RECT& field, const RECT& value) {
  std::lock_guard<std::mutex> lock(rectMutex_);
  field = value;
}

RECT KelCaptureState::GetRect(const RECT& field) {
  std::lock_guard<std::mutex> lock(rectMutex_);
  return field;
}

void KelCaptureState::SendEvent(int event, const RECT& r) {
  if (client_) client_->OnCaptureWindowChanged(event, r.left, r.top, r.right, r.bottom);
}

void KelCaptureState::ReopenWindowCapture(const RECT& rect) {
  // Read once, so the check and the opening use the same handle even if the target changes
  // meanwhile.
  const HWND window = target.load();
  if (!IsRealCastWindow(window)) return;
  backEnds_.OpenForWindow(window, true, rect, DesktopRect());
}

void KelCaptureState::PauseMinimised() {
  paused.store(true);
  minimisedReported.store(true);
}

}  // namespace kelcast
