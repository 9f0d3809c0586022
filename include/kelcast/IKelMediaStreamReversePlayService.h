// The reverse screen service's public interface (slot order fixed).
//
// Threads: the host calls the operations from its own threads, the session's
// receiving thread calls TryParse. The host hears OnLocalAddress and
// OnReverseScreenSize on the thread that builds the pipeline (inside
// TryParse), with the service's recursive pipeline lock held; the stages'
// own workers make OnLocalAddress (15, the receiver), OnRenderFrame (16, the
// renderer) and OnReverseStreamClosed (17, a receiver that ends a silent
// stream), and those callbacks must not call the service back synchronously:
// its teardown joins the very workers they run on. A request the receiver
// does not answer within 15 s is reported once as OnStartFailed(1) from the
// timer's thread. Never destroy the service from inside one of its own
// callbacks.
#pragma once

#include <memory>
#include <string>

#include "kelcast/KelExport.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IKelMediaStreamReversePlayService {
 public:
  virtual ~IKelMediaStreamReversePlayService() = default;                              // 0
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 1
  virtual void StartReverseScreen() = 0;                                              // 2
  virtual void StopReverseScreen() = 0;                                               // 3
  virtual void OnReverseScreenResp(std::string ip, int port) = 0;                     // 4
  virtual void SetRendererData(int width, int height, unsigned char** planes,
                               int* strides) = 0;                                     // 5
};

}  // namespace kelcast
