// Remote control messages (group 3).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_Control {

// Bodies for input sent to the receiver's screen and for setting that channel up. Some travel on
// the control connection, where the command code picks the class; CoordinateMessage and
// KeyboardMessage also arrive as UDP datagrams, where the body size helps to decide. Changing the
// fields of those two therefore affects recognition as well as layout.
class KELCAST_API ControlRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ControlRequestMessage)
  int32_t controlType = 0;
};

class KELCAST_API SocketPortMessage : public SDK_Message::ResponseMessage {
  KEL_MESSAGE_DECLARE(SocketPortMessage)
  int32_t port = 0;
  int32_t info = 0;
};

class KELCAST_API KeyBoardTextMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(KeyBoardTextMessage)
  std::string text;
};

// The body is 4 + 1 + 4 * 8 + 4 = 41 bytes. It must stay different from KeyboardMessage's size, or
// a mouse datagram with command 30 would be taken for a key.
class KELCAST_API CoordinateMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(CoordinateMessage)
  uint32_t timestamp = 0;
  uint8_t valid = 0;
  double x = 0.0;
  double y = 0.0;
  double x2 = 0.0;
  double y2 = 0.0;
  int32_t localPort = 0;
};

// Has the same 12-byte body as VolumeControlMessage and FunctionKeyMessage, so a wrong command
// code is not caught by the length check.
class KELCAST_API CursorMoveMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(CursorMoveMessage)
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
};

class KELCAST_API VolumeControlMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(VolumeControlMessage)
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
};

class KELCAST_API FunctionKeyMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FunctionKeyMessage)
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
};

class KELCAST_API TouchMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(TouchMessage)
  uint8_t flag = 0;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// Five 4-byte numbers, 20 bytes: the size a command 30 datagram needs to be read as this class.
class KELCAST_API KeyboardMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(KeyboardMessage)
  uint32_t timestamp = 0;
  int32_t key = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
  int32_t localPort = 0;
};

}  // namespace SDK_Control

}  // namespace kelcast
