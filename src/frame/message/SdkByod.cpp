/*
 * Lists the fields of the BYOD messages and of the records nested in them. A message's VisitBody
 * starts with its base class; a record's Visit has no base to call and is reached from the message
 * or record that holds it. Field order is encoding order for both kinds. The comparison operators
 * cover the records only and repeat their fields by hand, so a new field has to be added in Visit
 * and in operator== alike.
 */
#include "kelcast/message/SdkByod.h"

namespace kelcast {

namespace SDK_Byod {

// Two of these in a list print as [{width=1920 height=1080} {width=1280 height=720}].
void ByodResolution::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, width);
  KEL_FIELD(v, height);
}

// Holds a list of its own, so lists nest when device records are themselves in a list. The list
// comes last, after the fields that describe the device.
void ByodDeviceInfo::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, type);
  KEL_FIELD(v, deviceId);
  KEL_FIELD(v, deviceName);
  KEL_FIELD(v, directFrames);
  KEL_RECORD_LIST(v, resolutions);
}

// Begins with status and port as ByodAudio does, but the two differ from the fourth field on, so
// one cannot be read as the other.
void ByodVideo::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, status);
  KEL_FIELD(v, port);
  KEL_FIELD(v, value3);
  KEL_FIELD(v, value4);
  KEL_FIELD(v, value5);
}

void ByodAudio::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, status);
  KEL_FIELD(v, port);
  KEL_FIELD(v, value3);
  KEL_FIELD(v, format0);
  KEL_FIELD(v, format1);
  KEL_FIELD(v, format2);
}

// The value comes before its kind, so a reader has the value before it knows the kind.
void ByodExtraInfo::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, value);
  KEL_FIELD(v, kind);
  KEL_FIELD(v, value3);
  KEL_FIELD(v, value4);
}

bool operator==(const ByodResolution& a, const ByodResolution& b) {
  return a.width == b.width && a.height == b.height;
}
// The vectors compare by length and then item by item, so the same resolutions in another order
// make two devices unequal.
bool operator==(const ByodDeviceInfo& a, const ByodDeviceInfo& b) {
  return a.type == b.type && a.deviceId == b.deviceId && a.deviceName == b.deviceName &&
         a.directFrames == b.directFrames && a.resolutions == b.resolutions;
}
bool operator==(const ByodVideo& a, const ByodVideo& b) {
  return a.status == b.status && a.port == b.port && a.value3 == b.value3 && a.value4 == b.value4 &&
         a.value5 == b.value5;
}
bool operator==(const ByodAudio& a, const ByodAudio& b) {
  return a.status == b.status && a.port == b.port && a.value3 == b.value3 &&
         a.format0 == b.format0 && a.format1 == b.format1 && a.format2 == b.format2;
}
bool operator==(const ByodExtraInfo& a, const ByodExtraInfo& b) {
  return a.value == b.value && a.kind == b.kind && a.value3 == b.value3 && a.value4 == b.value4;
}
// Each of these negates its operator==, so the fields are compared in one place only.
bool operator!=(const ByodResolution& a, const ByodResolution& b) { return !(a == b); }
bool operator!=(const ByodDeviceInfo& a, const ByodDeviceInfo& b) { return !(a == b); }
bool operator!=(const ByodVideo& a, const ByodVideo& b) { return !(a == b); }
bool operator!=(const ByodAudio& a, const ByodAudio& b) { return !(a == b); }
bool operator!=(const ByodExtraInfo& a, const ByodExtraInfo& b) { return !(a == b); }

// The constructor that takes a frame ignores it and delegates to the default one. The other
// message classes below do the same, so the fields are filled through VisitBody, not by
// constructing from a frame.
KEL_MESSAGE_DEFINE(SDK_Byod, DeviceRequestMessage)
DeviceRequestMessage::DeviceRequestMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : DeviceRequestMessage() {}
void DeviceRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, deviceTypes);
}

// Derives its body from MessageHeader, not from ResponseMessage, so it has no result or failReason
// in front; value1 is the first field.
KEL_MESSAGE_DEFINE(SDK_Byod, DeviceResponseMessage)
DeviceResponseMessage::DeviceResponseMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : DeviceResponseMessage() {}
void DeviceResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_RECORD_LIST(v, devices);
}

// The audio device id goes before the video one. Swapping these two lines would exchange the
// devices between peers without a parse error if both have the same type.
KEL_MESSAGE_DEFINE(SDK_Byod, StartRequestMessage)
StartRequestMessage::StartRequestMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : StartRequestMessage() {}
void StartRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, sessionId);
  KEL_FIELD(v, audioDeviceId);
  KEL_FIELD(v, videoDeviceId);
}

// Has the same field names in the same order as VerificationRequestMessage; the class name tells
// them apart in a printout.
KEL_MESSAGE_DEFINE(SDK_Byod, StartResponseMessage)
StartResponseMessage::StartResponseMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : StartResponseMessage() {}
void StartResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
}

KEL_MESSAGE_DEFINE(SDK_Byod, VerificationRequestMessage)
VerificationRequestMessage::VerificationRequestMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : VerificationRequestMessage() {}
void VerificationRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
}

// Both records are visited whatever result holds, so the body has the same layout on failure as on
// success. Video goes before audio.
KEL_MESSAGE_DEFINE(SDK_Byod, VerificationResponseMessage)
VerificationResponseMessage::VerificationResponseMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : VerificationResponseMessage() {}
void VerificationResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
  KEL_FIELD(v, result);
  KEL_RECORD(v, video);
  KEL_RECORD(v, audio);
}

// Not the class of the same name in SDK_Control; the namespace passed to the macro keeps them
// apart.
KEL_MESSAGE_DEFINE(SDK_Byod, ControlRequestMessage)
ControlRequestMessage::ControlRequestMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : ControlRequestMessage() {}
void ControlRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, text);
  KEL_FIELD(v, code);
}

// The nested record is part of every such message, even when its fields hold nothing of use.
KEL_MESSAGE_DEFINE(SDK_Byod, ControlResponseMessage)
ControlResponseMessage::ControlResponseMessage(
    const std::shared_ptr<SDK_Message::MessageFrame>& /*frame*/)
    : ControlResponseMessage() {}
void ControlResponseMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, sessionId);
  KEL_FIELD(v, code);
  KEL_RECORD(v, extra);
}

}  // namespace SDK_Byod

}  // namespace kelcast
