#include "video/KelCapturePrivacy.h"

#include "frame/KelLog.h"
#include "video/MagnificationCapturer.h"

namespace kelcast {

KelCapturePrivacy::KelCapturePrivacy(KelCaptureState& state) : state_(state) {}

KelCapturePrivacy::~KelCapturePrivacy() { Stop(nullptr); }

void KelCapturePrivacy::SetFilterList(const std::vector<int>& windows) {
  std::lock_guard<std::mutex> lock(mutex_);
  windows_ = windows;
  if (magnifier_) magnifier_->SetFilterList(windows_);
}

void KelCapturePrivacy::SetSwitch(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_.privacyOn.store(on);
}

bool KelCapturePrivacy::Open(IScreenImageArriveCallback* sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Privacy may have been switched off since the pass looked.
  if (magnifier_ || !state_.privacyOn.load()) return false;
  KEL_LOG(3) << "OpenMagnifierCapture";
  auto magnifier = std::make_unique<MagnificationCapturer>();
  magnifier->SetCallback(sink);
  magnifier->SetFilterList(windows_);
  // No producer would be left if the capture thread ended after a failed start.
  if (!magnifier->Start()) return false;
  magnifier_ = std::move(magnifier);
  return true;
}

bool KelCapturePrivacy::Stop(IKelVideoCaptureListener* listener) {
  std::unique_ptr<MagnificationCapturer> magnifier;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    magnifier = std::move(magnifier_);
  }
  if (!magnifier) return false;
  // A picture push blocked on a full queue holds the magnifier's thread;
  // the join below would wait for it forever. Callers that go on casting
  // clear the queue afterwards, which lifts the abort.
  if (listener) listener->AbortFrames();
  // Stop the loop first and keep the thread id until the join, so that the
  // stop's wake-up reaches the message loop even when WM_QUIT came early.
  magnifier->StopWorking();
  magnifier->PostToLoop(kWmQuit);
  magnifier->Stop();
  magnifier->ForgetThreadId();
  magnifier.reset();
  KEL_LOG(3) << "StopCapture";
  return true;
}

bool KelCapturePrivacy::HasMagnifier() {
  std::lock_guard<std::mutex> lock(mutex_);
  return magnifier_ != nullptr;
}

}  // namespace kelcast
