/*
 * Lists the body fields of the remote control messages in encoding order, base class first.
 * CoordinateMessage and KeyboardMessage also matter to MessageRegistry::CreateForDatagram, which
 * tells them apart by body size, so their lengths must stay different.
 */
#include "kelcast/message/SdkControl.h"

namespace kelcast {

namespace SDK_Control {

KEL_MESSAGE_DEFINE(SDK_Control, ControlRequestMessage)
void ControlRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, controlType);
}

// An answer: result and failReason come before the port.
KEL_MESSAGE_DEFINE(SDK_Control, SocketPortMessage)
void SocketPortMessage::VisitBody(MessageFieldVisitor& v) {
  ResponseMessage::VisitBody(v);
  KEL_FIELD(v, port);
  KEL_FIELD(v, info);
}

KEL_MESSAGE_DEFINE(SDK_Control, KeyBoardTextMessage)
void KeyBoardTextMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
}

// The command in the header carries the mouse action; the body has only the time, the points and
// the port. It serves every control command from 0 to 100 without a row of its own in the
// registry.
KEL_MESSAGE_DEFINE(SDK_Control, CoordinateMessage)
void CoordinateMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, timestamp);
  KEL_FIELD(v, valid);
  KEL_FIELD(v, x);
  KEL_FIELD(v, y);
  KEL_FIELD(v, x2);
  KEL_FIELD(v, y2);
  KEL_FIELD(v, localPort);
}

// Shares its three field names with VolumeControlMessage and FunctionKeyMessage, so the body alone
// does not name the class.
KEL_MESSAGE_DEFINE(SDK_Control, CursorMoveMessage)
void CursorMoveMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
}

KEL_MESSAGE_DEFINE(SDK_Control, VolumeControlMessage)
void VolumeControlMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
}

KEL_MESSAGE_DEFINE(SDK_Control, FunctionKeyMessage)
void FunctionKeyMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
}

KEL_MESSAGE_DEFINE(SDK_Control, TouchMessage)
void TouchMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, flag);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
}

// A field added here changes the size that CreateForDatagram measures, and datagrams from a peer
// with the old layout would then become a CoordinateMessage.
KEL_MESSAGE_DEFINE(SDK_Control, KeyboardMessage)
void KeyboardMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, timestamp);
  KEL_FIELD(v, key);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
  KEL_FIELD(v, localPort);
}

}  // namespace SDK_Control

}  // namespace kelcast
