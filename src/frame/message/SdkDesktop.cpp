/*
 * Lists the body fields of the reverse screen messages in encoding order, each after those of its
 * base class.
 */
#include "kelcast/message/SdkDesktop.h"

namespace kelcast {

namespace SDK_Desktop {

KEL_MESSAGE_DEFINE(SDK_Desktop, RDRequestMessage)
void RDRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, screenWidth);
  KEL_FIELD(v, screenHeight);
}

// Answers with result and failReason first, then the port and the size; the request has only the
// size.
KEL_MESSAGE_DEFINE(SDK_Desktop, RDResponseMessage)
void RDResponseMessage::VisitBody(MessageFieldVisitor& v) {
  ResponseMessage::VisitBody(v);
  KEL_FIELD(v, port);
  KEL_FIELD(v, width);
  KEL_FIELD(v, height);
}

// The port precedes the address, the opposite of the usual written order.
KEL_MESSAGE_DEFINE(SDK_Desktop, CastStartMessage)
void CastStartMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, port);
  KEL_FIELD(v, ip);
}

KEL_MESSAGE_DEFINE(SDK_Desktop, MarkStateMessage)
void MarkStateMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, markState);
}

KEL_MESSAGE_DEFINE(SDK_Desktop, MarkModeMessage)
void MarkModeMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, markMode);
  KEL_FIELD(v, markValue);
}

}  // namespace SDK_Desktop

}  // namespace kelcast
