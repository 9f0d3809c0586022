/*
 * Lists the body fields of the casting messages, one VisitBody per class. The same list serves
 * writing, reading and printing, depending on the visitor passed in, so the order of the lines is
 * the order of the fields in the encoding. Each VisitBody first calls its base class and then adds
 * its own fields. Swapping, adding or removing a line changes what the peer must parse.
 */
#include "kelcast/message/SdkAvStream.h"

namespace kelcast {

namespace SDK_AVStream {

KEL_MESSAGE_DEFINE(SDK_AVStream, DisplayModeMessage)
void DisplayModeMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, occupy);
  KEL_FIELD(v, authorizeMode);
}

// An answer, so ResponseMessage puts result and failReason ahead of the ports.
KEL_MESSAGE_DEFINE(SDK_AVStream, MediaPortMessage)
void MediaPortMessage::VisitBody(MessageFieldVisitor& v) {
  ResponseMessage::VisitBody(v);
  KEL_FIELD(v, videoPort);
  KEL_FIELD(v, audioPort);
  KEL_FIELD(v, ctcpPort);
  KEL_FIELD(v, mediaArg);
}

// Like MediaPortMessage it starts with the result fields, so touchPort is the third field, not the
// first.
KEL_MESSAGE_DEFINE(SDK_AVStream, TouchbackPortMessage)
void TouchbackPortMessage::VisitBody(MessageFieldVisitor& v) {
  ResponseMessage::VisitBody(v);
  KEL_FIELD(v, touchPort);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, DisplayDirectionMessage)
void DisplayDirectionMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, direction);
  KEL_FIELD(v, pictureWidth);
  KEL_FIELD(v, pictureHeight);
}

// A body of 1920, 1080, 1 and 30 prints as width=1920 height=1080 keepSending=1 desireFps=30.
KEL_MESSAGE_DEFINE(SDK_AVStream, DisplaySizeMessage)
void DisplaySizeMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, width);
  KEL_FIELD(v, height);
  KEL_FIELD(v, keepSending);
  KEL_FIELD(v, desireFps);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, TouchRequestMessage)
void TouchRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, open);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, RatioRequestMessage)
void RatioRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, fill);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, PptStatusMessage)
void PptStatusMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, showing);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, PptOperateMessage)
void PptOperateMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, key);
}

// The port comes before the size here, and the two previewArg fields close the body.
KEL_MESSAGE_DEFINE(SDK_AVStream, PreviewDisplayModeMessage)
void PreviewDisplayModeMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, previewPort);
  KEL_FIELD(v, previewWidth);
  KEL_FIELD(v, previewHeight);
  KEL_FIELD(v, previewArg0);
  KEL_FIELD(v, previewArg1);
}

KEL_MESSAGE_DEFINE(SDK_AVStream, ViewClientMessage)
void ViewClientMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, viewValue);
}

// Goes through MessageHeader, not ResponseMessage, so clientPort is the whole body.
KEL_MESSAGE_DEFINE(SDK_AVStream, CtcpPortMessage)
void CtcpPortMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, clientPort);
}

}  // namespace SDK_AVStream

}  // namespace kelcast
