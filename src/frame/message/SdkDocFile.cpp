/*
 * Lists the body fields of the document messages in the order of the encoding.
 */
#include "kelcast/message/SdkDocFile.h"

namespace kelcast {

namespace SDK_DocFile {

KEL_MESSAGE_DEFINE(SDK_DocFile, DLRequestMessage)
void DLRequestMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, flag);
  KEL_FIELD(v, text1);
  KEL_FIELD(v, text2);
  KEL_FIELD(v, text3);
}

// The registry uses this one class for both directions, commands 5 and 105, so a change to the
// fields affects the offer and the answer together.
KEL_MESSAGE_DEFINE(SDK_DocFile, DLFileTransferMessage)
void DLFileTransferMessage::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, port);
  KEL_FIELD(v, fileSize);
  KEL_FIELD(v, reference);
  KEL_FIELD(v, fileName);
  KEL_FIELD(v, md5);
  KEL_FIELD(v, text);
  KEL_FIELD(v, source);
  KEL_FIELD(v, state);
  KEL_FIELD(v, clientIp);
  KEL_FIELD(v, clientPort);
}

}  // namespace SDK_DocFile

}  // namespace kelcast
