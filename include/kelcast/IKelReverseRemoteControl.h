// The reverse remote control as the host sees it: the host hands it the
// control messages of group 3 and every mouse, wheel and key event of the
// window that shows the receiver's screen.
//
// Threads: the host's threads call the operations, the session's receiving
// thread calls TryParse, the service's worker sends keep-alives; all are safe
// together. OnRemoteControlPort is made on the session's receiving thread
// (inside TryParse) without any lock of the service held. Destruction stops
// the worker at once and closes the socket; never destroy the service from
// inside its own callback.
#pragma once

#include <memory>

#include "kelcast/KelExport.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IKelReverseRemoteControl {
 public:
  virtual ~IKelReverseRemoteControl() = default;                                      // 0
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 1
  virtual void SetYuvRect(int width, int height, int left, int top) = 0;              // 2
  virtual bool ReverseRemoteControl(float x, float y, int action) = 0;                // 3
  virtual bool ReverseRemoteControlWheelPoint(int x1, int y1, int x2, int y2,
                                              int reserved) = 0;                   // 4
  virtual void StopUDPHeartBeat() = 0;                                             // 5
  virtual bool ReverseRemoteControlKeyboard(int key, int value2, int value3) = 0;  // 6
};

}  // namespace kelcast
