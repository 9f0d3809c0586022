// Control messages: the header every message starts with, and the answers
// shared by several groups.
//
// A message is always held by std::shared_ptr<SDK_Message::MessageHeader> and
// destroyed through the virtual destructor. Copy construction and assignment
// copy the header fields in order (version, group, command, sequence,
// headerArg0, headerArg1, headerText), then the class's own fields in
// declaration order, lists element by element. Default construction gives
// zero numbers and empty strings and lists.
//
// Each class lists its body fields once, in VisitBody(), base class first;
// DifferentProtocol (the serialiser) and MessageText (the log dump) walk them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/MessageFieldVisitor.h"

namespace kelcast {

// Declares the members every message class has. Use inside the class body.
#define KEL_MESSAGE_DECLARE(Class)        \
 public:                                  \
  Class();                                \
  Class(const Class& other);              \
  Class& operator=(const Class& other);   \
  ~Class() override;                      \
  const char* ClassName() const override; \
  void VisitBody(MessageFieldVisitor& visitor) override;

// Defines them (defaulted) in the source, inside the class's namespace.
#define KEL_MESSAGE_DEFINE(Namespace, Class)             \
  Class::Class() = default;                              \
  Class::Class(const Class& other) = default;            \
  Class& Class::operator=(const Class& other) = default; \
  Class::~Class() = default;                             \
  const char* Class::ClassName() const { return #Namespace "::" #Class; }

namespace SDK_Message {

// Base of every control message. A plain MessageHeader is also a message of
// its own: the header-only requests and notices (no body).
class KELCAST_API MessageHeader {
 public:
  MessageHeader();
  MessageHeader(const MessageHeader& other);
  MessageHeader& operator=(const MessageHeader& other);
  virtual ~MessageHeader();

  // "SDK_AVStream::DisplaySizeMessage"; "SDK_Message::MessageHeader" here.
  virtual const char* ClassName() const;
  // Visits the body fields (none here) in declaration order, base first.
  virtual void VisitBody(MessageFieldVisitor& visitor);

  uint8_t version = 0;
  uint8_t group = 0;
  uint8_t command = 0;
  uint32_t sequence = 0;
  uint32_t headerArg0 = 0;
  uint32_t headerArg1 = 0;
  std::string headerText;
};

// The bytes of one message as they came off a connection (no framing).
class KELCAST_API MessageFrame {
 public:
  MessageFrame() = default;
  MessageFrame(const uint8_t* data, size_t size);

  std::vector<uint8_t> bytes;
};

// Base of answers: result 1 accepted, negative values refuse.
class KELCAST_API ResponseMessage : public MessageHeader {
  KEL_MESSAGE_DECLARE(ResponseMessage)
  int32_t result = 0;
  std::string failReason;
};

class KELCAST_API CloseResponseMessage : public MessageHeader {
  KEL_MESSAGE_DECLARE(CloseResponseMessage)
  int32_t reason = 0;
};

class KELCAST_API PymServerResponseMessage : public MessageHeader {
  KEL_MESSAGE_DECLARE(PymServerResponseMessage)
  int32_t result = 0;
  std::string text;
};

}  // namespace SDK_Message

}  // namespace kelcast
