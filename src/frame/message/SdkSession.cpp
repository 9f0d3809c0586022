/*
 * Lists the fields of the session messages and of DeviceInfo, the record that describes a device
 * and has a list of Function records inside. Messages start with their base class, records do not.
 * Three kinds of nesting occur: a single record, a list of records and a list of plain values.
 * Field order is encoding order throughout.
 */
#include "kelcast/message/SdkSession.h"

namespace kelcast {

namespace SDK_Session {

DeviceInfo::DeviceInfo() = default;
DeviceInfo::~DeviceInfo() = default;
DeviceInfo::DeviceInfo(const DeviceInfo& other) = default;
// noexcept matters for vectors of DeviceInfo: when they grow they move the items, where a move
// that might throw would make them copy.
DeviceInfo::DeviceInfo(DeviceInfo&& other) noexcept = default;
DeviceInfo& DeviceInfo::operator=(const DeviceInfo& other) = default;
DeviceInfo& DeviceInfo::operator=(DeviceInfo&& other) noexcept = default;

// A nested record, visited once per item of DeviceInfo's functions.
void DeviceInfo::Function::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
}

// The flag follows the list, so its position in the encoding depends on how many functions there
// are.
void DeviceInfo::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, text1);
  KEL_FIELD(v, text2);
  KEL_FIELD(v, number1);
  KEL_FIELD(v, number2);
  KEL_FIELD(v, text3);
  KEL_RECORD_LIST(v, functions);
  KEL_FIELD(v, flag);
}

bool operator==(const DeviceInfo::Function& a, const DeviceInfo::Function& b) {
  return a.value1 == b.value1 && a.value2 == b.value2;
}
bool operator!=(const DeviceInfo::Function& a, const DeviceInfo::Function& b) { return !(a == b); }

// Functions compare in order and by the operator above, so the same set in another order is not
// equal.
bool operator==(const DeviceInfo& a, const DeviceInfo& b) {
  return a.text1 == b.text1 && a.text2 == b.text2 && a.number1 == b.number1 &&
         a.number2 == b.number2 && a.text3 == b.text3 && a.functions == b.functions &&
         a.flag == b.flag;
}
bool operator!=(const DeviceInfo& a, const DeviceInfo& b) { return !(a == b); }

// The list of plain values stands in the middle. text4 and flag after it have no fixed offset, and
// a reader has to go through the list to reach them.
KEL_MESSAGE_DEFINE(SDK_Session, ConnectRequestMessage)
void ConnectRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text1);
  KEL_FIELD(v, number1);
  KEL_FIELD(v, text2);
  KEL_FIELD(v, number2);
  KEL_FIELD(v, text3);
  KEL_VALUE_LIST(v, values);
  KEL_FIELD(v, text4);
  KEL_FIELD(v, flag);
}

// Not a mirror of the request: result and failReason come first, and numbers, texts and flags
// alternate in another order. Keep the lines as they are, even where grouping by type would look
// tidier.
KEL_MESSAGE_DEFINE(SDK_Session, ConnectResponseMessage)
void ConnectResponseMessage::VisitBody(MessageFieldVisitor& v) {
  ResponseMessage::VisitBody(v);
  KEL_FIELD(v, number1);
  KEL_FIELD(v, text1);
  KEL_FIELD(v, text2);
  KEL_FIELD(v, number2);
  KEL_FIELD(v, number3);
  KEL_VALUE_LIST(v, values);
  KEL_FIELD(v, text3);
  KEL_FIELD(v, text4);
  KEL_FIELD(v, flag1);
  KEL_FIELD(v, number4);
  KEL_FIELD(v, flag2);
  KEL_FIELD(v, flag3);
}

KEL_MESSAGE_DEFINE(SDK_Session, DisplayCountMessage)
void DisplayCountMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, count);
}

KEL_MESSAGE_DEFINE(SDK_Session, SoftwareStateMessage)
void SoftwareStateMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, state);
}

KEL_MESSAGE_DEFINE(SDK_Session, ScreenLockMessage)
void ScreenLockMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, locked);
}

KEL_MESSAGE_DEFINE(SDK_Session, ModifyNameMessage)
void ModifyNameMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, name);
}

// Has the same single text field as FlexibleMessage; the class name tells them apart in a
// printout.
KEL_MESSAGE_DEFINE(SDK_Session, UndefinedMessage)
void UndefinedMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
}

// The device list is visited whatever granted holds; with no devices it prints as devices=[].
KEL_MESSAGE_DEFINE(SDK_Session, ControlGrantMessage)
void ControlGrantMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, granted);
  KEL_RECORD_LIST(v, devices);
}

// The device record is written even when reported is 0, so the layout does not depend on the flag.
KEL_MESSAGE_DEFINE(SDK_Session, DeviceReportMessage)
void DeviceReportMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, reported);
  KEL_RECORD(v, device);
}

// The record is the whole body, with no flag before it as in DeviceReportMessage. SDK_Byod has
// another class of this name with different fields.
KEL_MESSAGE_DEFINE(SDK_Session, DeviceRequestMessage)
void DeviceRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_RECORD(v, device);
}

// Created for session command 5 by the registry.
KEL_MESSAGE_DEFINE(SDK_Session, FullScreenMessage)
void FullScreenMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, fullScreen);
}

KEL_MESSAGE_DEFINE(SDK_Session, MouseStateMessage)
void MouseStateMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, mouseState);
}

KEL_MESSAGE_DEFINE(SDK_Session, LockModeChangeMessage)
void LockModeChangeMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, lockMode);
}

// Created for session command 66. The text is passed on as one string; nothing here looks inside
// it.
KEL_MESSAGE_DEFINE(SDK_Session, FlexibleMessage)
void FlexibleMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
}

}  // namespace SDK_Session

}  // namespace kelcast
