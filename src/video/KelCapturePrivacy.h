// The privacy hand-off: while privacy is on and the desktop is cast, the
// magnifier (MagnificationCapturer) produces the pictures instead of the
// capture thread, leaving out the host's chosen windows. This object owns the
// magnifier and the window list, and hands the pictures to a sink.
//
// Any thread. mutex_ guards the magnifier and the list, and is where the
// switch is stored (KelCaptureState::privacyOn), so that a switch-off cannot
// slip between the capture thread's check and its opening of a magnifier.
// Stop joins the magnifier's thread: never call it with the pass lock held,
// which that thread takes to push.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "frame/KelListeners.h"
#include "platform/magnification/IScreenImageArriveCallback.h"
#include "video/KelCaptureState.h"

namespace kelcast {

class MagnificationCapturer;

class KelCapturePrivacy {
 public:
  explicit KelCapturePrivacy(KelCaptureState& state);
  ~KelCapturePrivacy();

  void SetFilterList(const std::vector<int>& windows);
  void SetSwitch(bool on);
  // Starts a magnifier that pushes into `sink`, unless one runs or privacy
  // went off; true when it started one.
  bool Open(IScreenImageArriveCallback* sink);
  // Stops and destroys the magnifier; true when there was one. `listener`'s
  // queue is aborted first, so that a push blocked on it lets the join end.
  bool Stop(IKelVideoCaptureListener* listener);
  bool HasMagnifier();

 private:
  KelCaptureState& state_;
  std::mutex mutex_;
  std::unique_ptr<MagnificationCapturer> magnifier_;  // guarded by mutex_
  std::vector<int> windows_;                          // guarded by mutex_
};

}  // namespace kelcast
