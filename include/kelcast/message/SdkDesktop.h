// Reverse screen messages (group 4).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_Desktop {

// Carries the set-up of the reverse screen and its marking state as plain fields, serialised in
// declaration order.
class KELCAST_API RDRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(RDRequestMessage)
  int32_t screenWidth = 0;
  int32_t screenHeight = 0;
};

// The inherited result and failReason precede the port and size, which stay 0 unless the sender
// fills them.
class KELCAST_API RDResponseMessage : public SDK_Message::ResponseMessage {
  KEL_MESSAGE_DECLARE(RDResponseMessage)
  int32_t port = 0;
  int32_t width = 0;
  int32_t height = 0;
};

class KELCAST_API CastStartMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(CastStartMessage)
  int32_t port = 0;
  std::string ip;
};

class KELCAST_API MarkStateMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(MarkStateMessage)
  uint8_t markState = 0;
};

// Five bytes on the wire: the one-byte mode, then the value, with no padding between.
class KELCAST_API MarkModeMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(MarkModeMessage)
  uint8_t markMode = 0;
  int32_t markValue = 0;
};

}  // namespace SDK_Desktop

}  // namespace kelcast
