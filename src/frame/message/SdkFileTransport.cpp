/*
 * Lists the fields of the file transfer messages and of FileAttr, the record that describes one
 * file. The upload and download requests carry lists of records, while the other messages hold
 * plain fields. As in the other message sources, the order of the lines is the order in the
 * encoding.
 */
#include "kelcast/message/SdkFileTransport.h"

namespace kelcast {

namespace SDK_FileTransport {

void FileAttr::Visit(MessageFieldVisitor& v) {
  KEL_FIELD(v, name);
  KEL_FIELD(v, size);
  KEL_FIELD(v, mimeType);
  KEL_FIELD(v, md5);
  KEL_FIELD(v, url);
  KEL_FIELD(v, action);
  KEL_FIELD(v, value2);
}

// Compares every field that Visit lists; a field added there must be added here too, or differing
// records would count as equal.
bool operator==(const FileAttr& a, const FileAttr& b) {
  return a.name == b.name && a.size == b.size && a.mimeType == b.mimeType && a.md5 == b.md5 &&
         a.url == b.url && a.action == b.action && a.value2 == b.value2;
}
bool operator!=(const FileAttr& a, const FileAttr& b) { return !(a == b); }

// The file list comes last, so the fields before it do not depend on the number of files.
KEL_MESSAGE_DEFINE(SDK_FileTransport, FileUploadRequestMsg)
void FileUploadRequestMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, flag);
  KEL_RECORD_LIST(v, files);
}

KEL_MESSAGE_DEFINE(SDK_FileTransport, FileUploadResponseMsg)
void FileUploadResponseMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, result);
  KEL_FIELD(v, token);
  KEL_FIELD(v, url);
  KEL_FIELD(v, key);
}

// The command here is visited as part of the body. Describe prints the header's command in the
// parentheses and this one as command= further on.
KEL_MESSAGE_DEFINE(SDK_FileTransport, FileTransportControlMsg)
void FileTransportControlMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, command);
  KEL_FIELD(v, value2);
}

// Has no flag before the list, unlike FileUploadRequestMsg, so the two bodies are not
// interchangeable.
KEL_MESSAGE_DEFINE(SDK_FileTransport, FileDownloadRequestMsg)
void FileDownloadRequestMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_RECORD_LIST(v, files);
}

KEL_MESSAGE_DEFINE(SDK_FileTransport, FileDownloadResponseMsg)
void FileDownloadResponseMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, answer);
}

// Same field names as FileTransportResultNotifyMsg; the command in the header decides which class
// is made.
KEL_MESSAGE_DEFINE(SDK_FileTransport, FileProgressNotifyMsg)
void FileProgressNotifyMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
}

KEL_MESSAGE_DEFINE(SDK_FileTransport, FileTransportResultNotifyMsg)
void FileTransportResultNotifyMsg::VisitBody(MessageFieldVisitor& v) {
  MessageHeader::VisitBody(v);
  KEL_FIELD(v, value1);
  KEL_FIELD(v, value2);
  KEL_FIELD(v, value3);
}

}  // namespace SDK_FileTransport

}  // namespace kelcast
