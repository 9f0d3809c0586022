// The casting service's public interface (implemented by
// KelMediaStreamPlayService in src/casting).
//
// The host owns the service, hands it every received control message of the
// casting group through TryParse (on the session's receiving thread) and calls
// the operations from its own threads; every operation is thread-safe.
//
// Threads that call the host: the session's receiving thread (inside
// TryParse), the start timer's thread (OnStartFailed(1) when StartStream did
// not come within 15 s), the service's own worker, the stages' threads (the
// pushers: IKelMediaConnectionClient, RegisterTcpStatusCallback) and the host's
// own thread inside an operation.
// Locks held during a callback: the service's chain lock (recursive) is held
// while OnStreamReady, OnStreamQuit, OnDisplaySizeChanged,
// OnOrientationChanged and OnPreviewReady run, so the host may call the
// service back from them on the same thread but must not wait there for
// another thread that calls the service. OnStartFailed from the timer and
// the pushers' callbacks run with no lock of the service held; a callback on
// a stage's thread must not wait for an operation that rebuilds or releases
// the chain (EndStream, ReConnectPlay), since the release joins that thread.
// Never destroy the service from inside one of its own callbacks; destruction
// returns promptly in any state and releases every stage.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/KelExport.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

// How the host lets the receiver start a cast; passed on unchanged (1 is the
// value the receiver-initiated start and StartOccupy use).
using AuthorizeMode = int;

// The cast type the host sets with the cast window.
enum MirrorType : int {
  MIRROR_ORDINARY = 0,
  MIRROR_EXTEND_SCREEN = 1,  // extended-screen casting
  MIRROR_NO_TOUCH = 2,       // touch back off, touch requests marked
};

class KELCAST_API IKelMediaStreamPlayService {
 public:
  // The primary display's rotation (the system's 0, 180, 270, 90 degrees).
  enum eOrientation {
    ORIENTATION_0 = 1,
    ORIENTATION_180 = 2,
    ORIENTATION_270 = 3,
    ORIENTATION_90 = 4,
  };

  // 0 asks the receiver not to fill its screen, any other value to fill it.
  enum FillState : int {
    FILL_OFF = 0,
    FILL_ON = 1,
  };

  virtual ~IKelMediaStreamPlayService() = default;                              // 0
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& message) = 0;  // 1
  virtual bool Start(bool noTimeout, AuthorizeMode mode) = 0;                   // 2
  virtual bool StartOccupy() = 0;                                               // 3
  virtual bool Pause() = 0;                                                     // 4
  virtual bool Resume() = 0;                                                    // 5
  virtual bool FullScreen(bool on) = 0;                                         // 6
  virtual bool EndPushingStreamAndNotifyServer() = 0;                           // 7
  virtual void EndStream() = 0;                                                 // 8
  virtual bool ChangeOrientation(eOrientation orientation) = 0;                 // 9
  virtual IKelMediaStreamPlayClient::eTbRetCode OpenTouchBack() = 0;            // 10
  virtual bool CloseTouchBack() = 0;                                            // 11
  virtual bool Fill(FillState state) = 0;                                       // 12
  virtual void SetWindowInfo(int window, MirrorType type) = 0;                  // 13
  virtual void CutoverWindowHwnd(int window, MirrorType type) = 0;              // 14
  virtual bool StartStream() = 0;                                               // 15
  virtual void ChangeBitRate(double level) = 0;                                 // 16
  virtual bool StreamIdle() const = 0;                                          // 17
  virtual bool StreamWorking() const = 0;                                       // 18
  virtual bool StreamRequesting() const = 0;                                    // 19
  virtual void SendPPTMode(bool showing) const = 0;                             // 20
  virtual int SwitchExtendScreen(bool on) = 0;                                  // 21
  virtual void ReConnectPlay() = 0;                                             // 22
  virtual void SetPrivacyHideAppOn(bool on) = 0;                                // 23
  virtual void SetPrivacyFilterWindowsVertor(const std::vector<int>& windows) = 0;  // 24
  // Handed to every video pusher that a start answer or a preview builds
  // afterwards; the pusher calls it on its own thread after every 80 units
  // written, with no lock of the service held.
  virtual void RegisterTcpStatusCallback(std::function<void()> callback) = 0;  // 25
  // Whether the cast pictures show the pointer (on by default); a running
  // capturer follows at its next picture.
  virtual void SetCursorVisible(bool visible) = 0;                              // 26
  // The host's hint about a touch point, passed to the touch-back server
  // (nothing when touch back is not open).
  virtual void JudgeTouchInfo(double x, double y, long value) = 0;              // 27
  // Tells the host (OnMirrorToolbarTouch, on the calling thread) whether the
  // mirror toolbar takes touch input.
  virtual void SetMirrorToolbarTouch(bool on) = 0;                              // 28

  // The same as SetPrivacyFilterWindowsVertor, correctly spelled.
  void SetPrivacyFilterWindowsVector(const std::vector<int>& windows) {
    SetPrivacyFilterWindowsVertor(windows);
  }
};

}  // namespace kelcast
