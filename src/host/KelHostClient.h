// The reference host's callback receiver: logs every call, counts calls per
// slot and hands a one-line description to an optional observer (the demo
// prints it). Safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "host/KelHostSlot.h"
#include "kelcast/IKelMediaStreamPlayClient.h"

namespace kelcast {

// A receiver that only watches: it overrides the callbacks so that each ends in Record. The
// counters are the only state that callbacks change, which is why no lock is needed between them.
class KelHostClient : public IKelMediaStreamPlayClient {
 public:
  // Sizes the counter array and bounds both checks on it, so valid slots run from 0 to kSlots - 1.
  static constexpr int kSlots = KelHostSlot::kCount;

  KelHostClient() = default;
  virtual ~KelHostClient() = default;

  // Set before the services may call back.
  void SetObserver(std::function<void(int slot, const std::string& text)> observer) {
    // A plain move without a lock, while Record reads the same member unguarded. Replacing the
    // observer while callbacks run would therefore be a data race.
    observer_ = std::move(observer);
  }
  // A slot out of range gives 0, just like a slot that has not been called yet.
  int Calls(int slot) const { return slot >= 0 && slot < kSlots ? calls_[slot].load() : 0; }

  void OnStartFailed(int reason) override;
  void OnStartRefused101() override;
  void OnStreamReady() override;
  void OnCastWindowClosed() override;
  void OnStartRefused102() override;
  void OnTouchBackState(bool on) override;
  void OnPreviewReady() override;
  void OnReserved7() override;
  void OnStreamQuit(int reason) override;
  void OnMirrorToolbarTouch(bool on) override;
  void OnOrientationChanged() override;
  void OnDisplaySizeChanged(int width, int height) override;
  void OnStartRefused103() override;
  void OnReverseScreenSize(int width, int height) override;
  void OnReverseScreenQuit() override;
  void OnLocalAddress(std::string ip, int port) override;
  void OnRenderFrame(int width, int height, unsigned char** planes, int* strides) override;
  void OnReverseStreamClosed() override;
  void OnCaptureWindowChanged(int event, int left, int top, int right, int bottom) override;
  void OnRemoteControlPort(int ok, int info) override;
  void OnDocumentOffer(std::string fileName, int source) override;
  void OnReserved21() override;
  void OnDocumentReceived(std::string fileName, long long size, const char* data) override;
  void OnCancelled(int source) override;
  void OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) override;
  void OnByodPreviewFrame(int width, int height, unsigned char** planes, int* strides) override;
  void OnByodStreamState(bool isVideo, int state) override;
  void OnByodVerification(int result, int videoStatus, int audioStatus) override;
  void OnByodEndRequest(int code) override;
  void OnReserved29() override;
  void OnUploadStatus(int status) override;
  void OnUploadStarted() override;
  void OnUploadProgress(int percent) override;
  void OnReserved33() override;
  void OnUploadFinished() override;
  void OnDownloadOffer(int count) override;
  void OnDownloadProgress(int percent) override;
  void OnDownloadStatus(int status) override;
  void OnDownloadFileDone() override;

 private:
  // Common end of all the callbacks; text is the finished line, with the name and arguments
  // already in it.
  void Record(int slot, const std::string& text);

  // Atomic because callbacks may arrive on several threads at once; the braces start the counters
  // at zero.
  std::array<std::atomic<int>, kSlots> calls_{};
  // May be empty, in which case calls are only counted and logged. It is called without a lock,
  // possibly on two threads at once, so it must guard its own state.
  std::function<void(int, const std::string&)> observer_;
};

}  // namespace kelcast
