// The host's callback interface. Every service receives it in its constructor
// and may call it from any of its threads (workers, timers, the session's
// receiving thread); an implementation must be thread-safe and must not block
// for long. Every operation returns nothing. Slots 7, 21, 29 and 33 are never
// called by the library.
#pragma once

#include <list>
#include <string>

#include "kelcast/KelExport.h"

namespace kelcast {

namespace SDK_Byod {
// The incomplete type is enough here because slot 24 only passes a pointer to a list of it. An
// implementation that reads the elements must include kelcast/message/SdkByod.h.
struct ByodDeviceInfo;
}

// The slot numbers follow the order of declaration, so a new callback belongs after the last one.
// Every callback is pure virtual: a host must override them all, the reserved ones too, before its
// class can be instantiated.
class KELCAST_API IKelMediaStreamPlayClient {
 public:
  // Result of the touch-back request.
  enum eTbRetCode {
    // IKelMediaStreamPlayService::OpenTouchBack returns these values. Neither is zero, so compare
    // with the enumerator: used as a truth value, TB_CANNOT_OPEN would also count as success.
    TB_REQUEST_SENT = 1,   // the request went out
    TB_CANNOT_OPEN = 2,    // touch back cannot be opened now
  };

  // Reason 1 comes from the start timers of both the casting and the reverse screen service after
  // 15 s without an answer, so the argument alone does not tell which of them timed out.
  virtual void OnStartFailed(int reason) = 0;                                        // 0
  virtual void OnStartRefused101() = 0;                                              // 1
  virtual void OnStreamReady() = 0;                                                  // 2
  virtual void OnCastWindowClosed() = 0;                                             // 3
  virtual void OnStartRefused102() = 0;                                              // 4
  virtual void OnTouchBackState(bool on) = 0;                                        // 5
  virtual void OnPreviewReady() = 0;                                                 // 6
  // Holds its place in the table: without it OnStreamQuit would move from slot 8 to slot 7, and
  // callers built against the old order would reach the wrong function.
  virtual void OnReserved7() = 0;                                                    // 7
  virtual void OnStreamQuit(int reason) = 0;                                         // 8
  virtual void OnMirrorToolbarTouch(bool on) = 0;                                    // 9
  virtual void OnOrientationChanged() = 0;                                           // 10
  virtual void OnDisplaySizeChanged(int width, int height) = 0;                      // 11
  virtual void OnStartRefused103() = 0;                                              // 12
  virtual void OnReverseScreenSize(int width, int height) = 0;                       // 13
  virtual void OnReverseScreenQuit() = 0;                                            // 14
  // The string is passed by value, so an implementation may keep or move it after the call.
  virtual void OnLocalAddress(std::string ip, int port) = 0;                         // 15
  virtual void OnRenderFrame(int width, int height, unsigned char** planes,
                             int* strides) = 0;                                      // 16
  virtual void OnReverseStreamClosed() = 0;                                          // 17
  virtual void OnCaptureWindowChanged(int event, int left, int top, int right,
                                      int bottom) = 0;                               // 18
  virtual void OnRemoteControlPort(int ok, int info) = 0;                            // 19
  virtual void OnDocumentOffer(std::string fileName, int source) = 0;                // 20
  virtual void OnReserved21() = 0;                                                   // 21
  // The length is in size, so do not look for a terminating zero in data. Copy the bytes before
  // returning, then report the result with SendFileTransferClientResponse, 2 for verified or 3 for
  // failed.
  virtual void OnDocumentReceived(std::string fileName, long long size,
                                  const char* data) = 0;                             // 22
  virtual void OnCancelled(int source) = 0;                                          // 23
  // Runs on the thread that called the BYOD client, so a non-recursive host lock held across that
  // call and taken again here would deadlock.
  virtual void OnByodDeviceList(const std::list<SDK_Byod::ByodDeviceInfo>* devices) = 0;  // 24
  virtual void OnByodPreviewFrame(int width, int height, unsigned char** planes,
                                  int* strides) = 0;                                 // 25
  virtual void OnByodStreamState(bool isVideo, int state) = 0;                       // 26
  virtual void OnByodVerification(int result, int videoStatus, int audioStatus) = 0; // 27
  virtual void OnByodEndRequest(int code) = 0;                                       // 28
  virtual void OnReserved29() = 0;                                                   // 29
  virtual void OnUploadStatus(int status) = 0;                                       // 30
  virtual void OnUploadStarted() = 0;                                                // 31
  virtual void OnUploadProgress(int percent) = 0;                                    // 32
  virtual void OnReserved33() = 0;                                                   // 33
  virtual void OnUploadFinished() = 0;                                               // 34
  // The host answers with StartDownloadFile or RejectDownloadFile on the executor. Unlike the
  // other transfer callbacks, this one runs on the session's receiving thread, so waiting here for
  // the user would hold up further messages.
  virtual void OnDownloadOffer(int count) = 0;                                       // 35
  virtual void OnDownloadProgress(int percent) = 0;                                  // 36
  virtual void OnDownloadStatus(int status) = 0;                                     // 37
  virtual void OnDownloadFileDone() = 0;                                             // 38

 protected:
  // Being non-virtual it takes no slot, which leaves OnStartFailed at 0. Being protected, it makes
  // a delete through this type fail to compile, so the host destroys its object through its own
  // class.
  ~IKelMediaStreamPlayClient() = default;  // never deleted through this interface
};

}  // namespace kelcast
