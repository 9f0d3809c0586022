// File transport messages (group 20, MessageGroup::kFileTransport) and the file record.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_FileTransport {

// One file offered for upload or download.
struct KELCAST_API FileAttr {
  void Visit(MessageFieldVisitor& visitor);
  std::string name;
  int64_t size = 0;
  std::string mimeType;
  std::string md5;
  std::string url;
  int32_t action = 0;  // 2 extract the archive after download, 3 open it with the shell
  int32_t value2 = 0;
};

// Field by field.
KELCAST_API bool operator==(const FileAttr& a, const FileAttr& b);
KELCAST_API bool operator!=(const FileAttr& a, const FileAttr& b);

class KELCAST_API FileUploadRequestMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileUploadRequestMsg)
  int32_t value1 = 0;
  int64_t value2 = 0;
  uint8_t flag = 0;
  std::list<FileAttr> files;
};

class KELCAST_API FileUploadResponseMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileUploadResponseMsg)
  int32_t result = 0;
  std::string token;
  std::string url;
  std::string key;
};

class KELCAST_API FileTransportControlMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileTransportControlMsg)
  int32_t command = 0;  // 1 cancel; hides the header's command byte (use MessageHeader::command)
  int32_t value2 = 0;
};

class KELCAST_API FileDownloadRequestMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileDownloadRequestMsg)
  int32_t value1 = 0;
  int64_t value2 = 0;
  std::list<FileAttr> files;
};

class KELCAST_API FileDownloadResponseMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileDownloadResponseMsg)
  int32_t answer = 0;
};

class KELCAST_API FileProgressNotifyMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileProgressNotifyMsg)
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
};

class KELCAST_API FileTransportResultNotifyMsg : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(FileTransportResultNotifyMsg)
  int32_t value1 = 0;
  int32_t value2 = 0;
  int32_t value3 = 0;
};

}  // namespace SDK_FileTransport

}  // namespace kelcast
