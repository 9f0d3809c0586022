// A host callback receiver that ignores every event: a host derives from it
// and overrides only the slots it cares about. The rules of
// IKelMediaStreamPlayClient hold for the overrides (any library thread,
// thread-safe, never blocking for long).
#pragma once

#include <list>
#include <string>

#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/KelExport.h"

namespace kelcast {

// Gives the callback slots it overrides an empty body, so that a deriving host writes just the
// ones it handles and the rest return at once. It holds no state and takes no lock, so data that
// overrides touch from several library threads must be guarded by the deriving class. An override
// must match the slot's parameter types exactly and is best marked override: a near match is
// merely a new function, and the empty body goes on swallowing the event.
class KELCAST_API KelMediaStreamPlayClientBase : public IKelMediaStreamPlayClient {
 public:
  // Virtual, so deleting a host's object through a pointer to this class also runs the deriving
  // destructor.
  virtual ~KelMediaStreamPlayClientBase() = default;

  void OnStartFailed(int) override {}
  void OnStartRefused101() override {}
  void OnStreamReady() override {}
  void OnCastWindowClosed() override {}
  void OnStartRefused102() override {}
  void OnTouchBackState(bool) override {}
  void OnPreviewReady() override {}
  void OnReserved7() override {}
  void OnStreamQuit(int) override {}
  void OnMirrorToolbarTouch(bool) override {}
  void OnOrientationChanged() override {}
  void OnDisplaySizeChanged(int, int) override {}
  void OnStartRefused103() override {}
  void OnReverseScreenSize(int, int) override {}
  void OnReverseScreenQuit() override {}
  // The string is passed by value, so an override may move it into its own storage.
  void OnLocalAddress(std::string, int) override {}
  void OnRenderFrame(int, int, unsigned char**, int*) override {}
  void OnReverseStreamClosed() override {}
  void OnCaptureWindowChanged(int, int, int, int, int) override {}
  void OnRemoteControlPort(int, int) override {}
  void OnDocumentOffer(std::string, int) override {}
  void OnReserved21() override {}
  void OnDocumentReceived(std::string, long long, const char*) override {}
  void OnCancelled(int) override {}
  void OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>*) override {}
  void OnByodPreviewFrame(int, int, unsigned char**, int*) override {}
  void OnByodStreamState(bool, int) override {}
  void OnByodVerification(int, int, int) override {}
  void OnByodEndRequest(int) override {}
  void OnReserved29() override {}
  void OnUploadStatus(int) override {}
  void OnUploadStarted() override {}
  void OnUploadProgress(int) override {}
  void OnReserved33() override {}
  void OnUploadFinished() override {}
  void OnDownloadOffer(int) override {}
  void OnDownloadProgress(int) override {}
  void OnDownloadStatus(int) override {}
  void OnDownloadFileDone() override {}
};

}  // namespace kelcast
