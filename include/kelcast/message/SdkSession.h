// Session messages (group 1) and the device records they carry.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_Session {

// A device the receiver reports or grants control of.
struct KELCAST_API DeviceInfo {
  // A plain record without the MessageHeader base: it has no version, group or sequence of its own
  // and is carried inside the DeviceInfo that lists it.
  struct Function {
    void Visit(MessageFieldVisitor& visitor);
    int32_t value1 = 0;
    int32_t value2 = 0;
  };

  DeviceInfo();
  ~DeviceInfo();
  DeviceInfo(const DeviceInfo& other);
  // Declared noexcept, so a growing std::vector moves devices rather than copying them. An
  // exception leaving the move would end the program through std::terminate.
  DeviceInfo(DeviceInfo&& other) noexcept;
  DeviceInfo& operator=(const DeviceInfo& other);
  DeviceInfo& operator=(DeviceInfo&& other) noexcept;
  // Neither virtual nor an override of VisitBody, because a device is a field of a message and not
  // a message itself.
  void Visit(MessageFieldVisitor& visitor);

  std::string text1;
  std::string text2;
  int32_t number1 = 0;
  int32_t number2 = 0;
  std::string text3;
  // Held by value: copying a device copies this list too, so the two copies can be changed
  // independently.
  std::list<Function> functions;
  uint8_t flag = 0;
};

// Field by field, lists item by item.
KELCAST_API bool operator==(const DeviceInfo::Function& a, const DeviceInfo::Function& b);
KELCAST_API bool operator!=(const DeviceInfo::Function& a, const DeviceInfo::Function& b);
// An ordinary function does not pick up new members by itself, so a field added to DeviceInfo has
// to be added to its comparison as well.
KELCAST_API bool operator==(const DeviceInfo& a, const DeviceInfo& b);
KELCAST_API bool operator!=(const DeviceInfo& a, const DeviceInfo& b);

class KELCAST_API ConnectRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ConnectRequestMessage)
  std::string text1;
  int32_t number1 = 0;
  std::string text2;
  int32_t number2 = 0;
  std::string text3;
  std::vector<int> values;
  std::string text4;
  uint8_t flag = 0;
};

// Derives from ResponseMessage, so result and failReason come before the fields here. The visiting
// order is therefore result, failReason, number1, text1 and so on; putting a new field in the
// middle shifts those after it.
class KELCAST_API ConnectResponseMessage : public SDK_Message::ResponseMessage {
  KEL_MESSAGE_DECLARE(ConnectResponseMessage)
  int32_t number1 = 0;
  std::string text1;
  std::string text2;
  int32_t number2 = 0;
  int32_t number3 = 0;
  std::vector<int> values;
  std::string text3;
  std::string text4;
  uint8_t flag1 = 0;
  int32_t number4 = 0;
  uint8_t flag2 = 0;
  uint8_t flag3 = 0;
};

class KELCAST_API DisplayCountMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DisplayCountMessage)
  int32_t count = 0;
};

class KELCAST_API SoftwareStateMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(SoftwareStateMessage)
  uint8_t state = 0;
};

class KELCAST_API ScreenLockMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ScreenLockMessage)
  uint8_t locked = 0;
};

class KELCAST_API ModifyNameMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ModifyNameMessage)
  std::string name;
};

class KELCAST_API UndefinedMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(UndefinedMessage)
  std::string text;
};

class KELCAST_API ControlGrantMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ControlGrantMessage)
  uint8_t granted = 0;
  // Copying the message copies each device together with its own function list, so the cost grows
  // with both lists.
  std::list<DeviceInfo> devices;
};

class KELCAST_API DeviceReportMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DeviceReportMessage)
  uint8_t reported = 0;
  // A value and not a pointer, so the message holds a DeviceInfo even while reported is 0; by
  // default it has empty texts, zero numbers and no functions.
  DeviceInfo device;
};

class KELCAST_API DeviceRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DeviceRequestMessage)
  DeviceInfo device;
};

class KELCAST_API FullScreenMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FullScreenMessage)
  uint8_t fullScreen = 0;
};

class KELCAST_API MouseStateMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(MouseStateMessage)
  uint8_t mouseState = 0;
};

class KELCAST_API LockModeChangeMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(LockModeChangeMessage)
  uint8_t lockMode = 0;
};

class KELCAST_API FlexibleMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FlexibleMessage)
  std::string text;  // a JSON text (mirror status)
};

}  // namespace SDK_Session

}  // namespace kelcast
