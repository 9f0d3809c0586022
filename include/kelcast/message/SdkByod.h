// BYOD messages (group 18) and their records. Besides the default constructor
// each message has one taking a received frame, which it ignores: the message
// comes out exactly as default-constructed (the serialiser fills it).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_Byod {

// Records and messages for finding devices, starting a stream, verifying it and controlling it.
// Records have no header of their own: a message's field walk calls their Visit, which adds their
// fields in place with nothing around them. The order of members is therefore the byte layout for
// records and messages alike, and a field added to a record lengthens the body of the messages
// that embed it.
struct KELCAST_API ByodResolution {
  void Visit(MessageFieldVisitor& visitor);
  int32_t width = 0;
  int32_t height = 0;
};

// Variable in size: three strings or lists bring their own 4-byte counts. An id of 4 bytes, a name
// of 5 and two resolutions take 4 + 8 + 9 + 4 + 4 + 16 = 45 bytes; a default record takes 20.
struct KELCAST_API ByodDeviceInfo {
  void Visit(MessageFieldVisitor& visitor);
  int32_t type = 0;  // 1 camera, 2 and 3 audio sources
  std::string deviceId;
  std::string deviceName;
  int32_t directFrames = 0;
  // May be empty, which is sent as a count of 0. When read, the list is cleared first, so old
  // entries do not survive.
  std::list<ByodResolution> resolutions;
};

struct KELCAST_API ByodVideo {
  void Visit(MessageFieldVisitor& visitor);
  int32_t status = 0;
  int32_t port = 0;
  int32_t value3 = 0;
  int32_t value4 = 0;
  int32_t value5 = 0;
};

// Six numbers, 24 bytes, against 20 for ByodVideo; the two are not interchangeable although both
// begin with status and port.
struct KELCAST_API ByodAudio {
  void Visit(MessageFieldVisitor& visitor);
  int32_t status = 0;
  int32_t port = 0;
  int32_t value3 = 0;
  int32_t format0 = 0;
  int32_t format1 = 0;
  int32_t format2 = 0;
};

struct KELCAST_API ByodExtraInfo {
  void Visit(MessageFieldVisitor& visitor);
  int32_t value = 0;
  int32_t kind = 0;  // 1 video, 2 audio
  int32_t value3 = 0;
  int32_t value4 = 0;
};

// Field by field, lists item by item.
KELCAST_API bool operator==(const ByodResolution& a, const ByodResolution& b);
// Resolutions are compared in sequence, so two devices offering the same sizes in a different
// order are unequal.
KELCAST_API bool operator==(const ByodDeviceInfo& a, const ByodDeviceInfo& b);
KELCAST_API bool operator==(const ByodVideo& a, const ByodVideo& b);
KELCAST_API bool operator==(const ByodAudio& a, const ByodAudio& b);
KELCAST_API bool operator==(const ByodExtraInfo& a, const ByodExtraInfo& b);
KELCAST_API bool operator!=(const ByodResolution& a, const ByodResolution& b);
KELCAST_API bool operator!=(const ByodDeviceInfo& a, const ByodDeviceInfo& b);
KELCAST_API bool operator!=(const ByodVideo& a, const ByodVideo& b);
KELCAST_API bool operator!=(const ByodAudio& a, const ByodAudio& b);
KELCAST_API bool operator!=(const ByodExtraInfo& a, const ByodExtraInfo& b);

class KELCAST_API DeviceRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DeviceRequestMessage)
  explicit DeviceRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  int32_t deviceTypes = 0;
};

// Nests two levels of lists, devices and then their resolutions, and each list has its own item
// limit of 65536.
class KELCAST_API DeviceResponseMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DeviceResponseMessage)
  explicit DeviceResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  int32_t value1 = 0;
  int32_t value2 = 0;
  std::list<ByodDeviceInfo> devices;
};

// Three strings in a row: swapping the audio and video ids still parses without an error, so the
// order must match on both sides.
class KELCAST_API StartRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(StartRequestMessage)
  explicit StartRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string sessionId;
  std::string audioDeviceId;
  std::string videoDeviceId;
};

class KELCAST_API StartResponseMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(StartResponseMessage)
  explicit StartResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string text;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

class KELCAST_API VerificationRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(VerificationRequestMessage)
  explicit VerificationRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string text;
  int32_t value1 = 0;
  int32_t value2 = 0;
};

// Both records are part of the body whatever the result, so a text of n bytes gives 4 + n + 4 + 20
// + 24 = 52 + n.
class KELCAST_API VerificationResponseMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(VerificationResponseMessage)
  explicit VerificationResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string text;
  int32_t result = 0;
  ByodVideo video;
  ByodAudio audio;
};

// Shares its name with a class in SDK_Control that has a different body, so qualify it with the
// namespace.
class KELCAST_API ControlRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ControlRequestMessage)
  explicit ControlRequestMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string text;
  int32_t code = 0;
};

class KELCAST_API ControlResponseMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ControlResponseMessage)
  explicit ControlResponseMessage(const std::shared_ptr<SDK_Message::MessageFrame>& frame);
  std::string sessionId;
  int32_t code = 0;
  ByodExtraInfo extra;
};

}  // namespace SDK_Byod

}  // namespace kelcast
