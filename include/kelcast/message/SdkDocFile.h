// Document transfer messages (group 11).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

namespace SDK_DocFile {

class KELCAST_API DLRequestMessage : public SDK_Message::MessageHeader {
  // The macro opens a public section that stays in force, so the fields below it are public. It
  // also declares the copy operations, which suppresses the implicit move: std::move on a message
  // copies its strings.
  KEL_MESSAGE_DECLARE(DLRequestMessage)
  int32_t value1 = 0;
  uint8_t flag = 0;
  std::string text1;
  std::string text2;
  std::string text3;
};

class KELCAST_API DLFileTransferMessage : public SDK_Message::MessageHeader {
  KEL_MESSAGE_DECLARE(DLFileTransferMessage)
  int32_t port = 0;
  // 64-bit, so sizes of 2 GiB and above fit.
  int64_t fileSize = 0;
  std::string reference;
  std::string fileName;  // base64
  std::string md5;
  std::string text;
  int32_t source = 0;
  int32_t state = 0;
  std::string clientIp;
  int32_t clientPort = 0;
};

}  // namespace SDK_DocFile

}  // namespace kelcast
