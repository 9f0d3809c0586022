// Touch back of the casting service: the request to the receiver, its answer
// and the touch-back server that the answer starts.
//
// Owner: KelCastControls, which passes in the service's state with each call.
// Threads: the requests come from the host's threads, the answer from the
// session's receiving thread, Release from any; mutex_ guards the server
// (created by an accepted answer, destroyed only by Release).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}
class KelKeybdMouseServer;

class KelCastTouchBack {
 public:
  KelCastTouchBack(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~KelCastTouchBack();
  KelCastTouchBack(const KelCastTouchBack&) = delete;
  KelCastTouchBack& operator=(const KelCastTouchBack&) = delete;

  // The touch-back request (group 6, command 6). `mirrorType` 2 marks it.
  IKelMediaStreamPlayClient::eTbRetCode Open(bool working, bool preview, int mirrorType);
  bool Close(bool working, int mirrorType);
  // Command 106: the receiver's answer to the last request.
  void OnAnswer(const std::shared_ptr<SDK_Message::MessageHeader>& message, bool working);
  // Touch handling of the server, if there is one.
  void SetTouch(bool on);
  void JudgeTouchInfo(double x, double y, long value);
  // Stops and destroys the server.
  void Release();

  bool Requested() const { return m_touchOpen.load(); }
  // For tests; valid until Release.
  KelKeybdMouseServer* Server();

 private:
  bool Request(bool open, int mirrorType);

  IKelMediaStreamPlayClient* const m_client;
  KelMediaPlaySession* const m_session;
  std::atomic<uint32_t> m_touchSeq{0};
  std::atomic<bool> m_touchOpen{false};
  std::mutex m_mutex;
  std::unique_ptr<KelKeybdMouseServer> m_touchServer;  // guarded by m_mutex
};

}  // namespace kelcast
