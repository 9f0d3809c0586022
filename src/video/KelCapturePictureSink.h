// Where the capturer's pictures leave it: each one copied into a frame and
// pushed into the transcoder's queue, from a capture pass or, in privacy
// mode, from the magnifier's thread (OnImageArrive, which takes the pass lock
// so that a target switch never interleaves with it).
//
// The push blocks while the queue is full, with the pass lock held: a target
// switch relies on that to know that no frame of the old target follows it.
// The capturer's stop aborts the queue (AbortFrames), which ends the block.
#pragma once

#include <atomic>

#include "frame/KelListeners.h"
#include "platform/capture/KelWinScreenCapture.h"
#include "platform/magnification/IScreenImageArriveCallback.h"
#include "video/KelCapturePassLock.h"
#include "video/KelCaptureState.h"

namespace kelcast {

class KelCapturePictureSink : public IScreenImageArriveCallback {
 public:
  KelCapturePictureSink(KelCaptureState& state, KelCapturePassLock& passLock)
      : state_(state), passLock_(passLock) {}

  void SetListener(IKelVideoCaptureListener* listener) { listener_.store(listener); }
  IKelVideoCaptureListener* Listener() const { return listener_.load(); }

  // `rotation` in degrees, or -1 for none.
  void Push(const KelCaptureImage& image, int rotation, bool sizeChanged);
  // A magnifier picture; dropped unless privacy casting of a screen runs.
  void OnImageArrive(MAGIMAGEHEADER header, void* pixels) override;

 private:
  KelCaptureState& state_;
  KelCapturePassLock& passLock_;
  std::atomic<IKelVideoCaptureListener*> listener_{nullptr};
};

}  // namespace kelcast
