// Casting messages (group 6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_AVStream {

// Plain data holders whose fields the serialiser walks in declaration order, so the order of
// members here is the byte layout. Requests extend MessageHeader; the two port answers extend
// ResponseMessage, which puts result and failReason ahead of their own fields. Numbers start at
// zero, so a field the sender leaves alone still travels, as 0. Adding or removing a field changes
// the body length, which a peer with the old layout rejects.
class KELCAST_API DisplayModeMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DisplayModeMessage)
  int32_t occupy = 0;         // 0 ordinary start, 1 occupying start
  int32_t authorizeMode = 0;  // AuthorizeMode from the host
};

// After result and failReason come four 4-byte numbers. With the low 16 bits in use, a port sent
// as 70000 acts as 4464.
class KELCAST_API MediaPortMessage : public SDK_Message::ResponseMessage {
  KEL_MESSAGE_DECLARE(MediaPortMessage)
  int32_t videoPort = 0;  // ports use the low 16 bits
  int32_t audioPort = 0;
  int32_t ctcpPort = 0;
  int32_t mediaArg = 0;
};

class KELCAST_API TouchbackPortMessage : public SDK_Message::ResponseMessage {
  KEL_MESSAGE_DECLARE(TouchbackPortMessage)
  int32_t touchPort = 0;  // low 16 bits used
};

class KELCAST_API DisplayDirectionMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DisplayDirectionMessage)
  int32_t direction = 0;
  int32_t pictureWidth = 0;
  int32_t pictureHeight = 0;
};

// The body is 13 bytes (4 + 4 + 1 + 4), as fields are written one by one without the padding the
// struct has in memory.
class KELCAST_API DisplaySizeMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DisplaySizeMessage)
  int32_t width = 0;
  int32_t height = 0;
  uint8_t keepSending = 0;
  int32_t desireFps = 0;
};

class KELCAST_API TouchRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(TouchRequestMessage)
  uint8_t open = 0;  // 1 open, 0 close
};

class KELCAST_API RatioRequestMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(RatioRequestMessage)
  uint8_t fill = 0;
};

class KELCAST_API PptStatusMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(PptStatusMessage)
  uint8_t showing = 0;
};

class KELCAST_API PptOperateMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(PptOperateMessage)
  int32_t key = 0;  // 0 Esc, 1 left, 2 right
};

class KELCAST_API PreviewDisplayModeMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(PreviewDisplayModeMessage)
  int32_t previewPort = 0;
  int32_t previewWidth = 0;
  int32_t previewHeight = 0;
  int32_t previewArg0 = 0;
  int32_t previewArg1 = 0;
};

class KELCAST_API ViewClientMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(ViewClientMessage)
  int32_t viewValue = 0;
};

// Extends MessageHeader, unlike MediaPortMessage, so it has no result to check.
class KELCAST_API CtcpPortMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(CtcpPortMessage)
  int32_t clientPort = 0;
};

}  // namespace SDK_AVStream

}  // namespace kelcast
