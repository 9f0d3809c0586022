/*
 * Holds the base classes of the messages. Derived classes call VisitBody upwards, and
 * MessageHeader ends that chain.
 */
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_Message {

MessageHeader::MessageHeader() = default;
MessageHeader::MessageHeader(const MessageHeader& other) = default;
MessageHeader& MessageHeader::operator=(const MessageHeader& other) = default;
MessageHeader::~MessageHeader() = default;
const char* MessageHeader::ClassName() const { return "SDK_Message::MessageHeader"; }
// Empty because the header's own fields are not part of the body; they are handled apart from it,
// as in MessageText::Describe.
void MessageHeader::VisitBody(MessageFieldVisitor& /*visitor*/) {}

// Null data gives an empty frame whatever size says. Otherwise the bytes are copied, so the caller
// may free its buffer.
MessageFrame::MessageFrame(const uint8_t* data, size_t size) {
  if (data != nullptr) bytes.assign(data, data + size);
}

// Classes derived from this one put their fields after these two.
KEL_MESSAGE_DEFINE(SDK_Message, ResponseMessage)
void ResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, result);
  KEL_FIELD(v, failReason);
}

KEL_MESSAGE_DEFINE(SDK_Message, CloseResponseMessage)
void CloseResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, reason);
}

KEL_MESSAGE_DEFINE(SDK_Message, PymServerResponseMessage)
void PymServerResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, result);
  KEL_FIELD(v, text);
}

}  // namespace SDK_Message

}  // namespace kelcast
