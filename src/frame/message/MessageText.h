// A one-line text of a message for logs and the demo:
//   SDK_AVStream::DisplaySizeMessage(6,105) seq=7 width=1920 height=1080 keepSending=1 desireFps=30
// Strings are quoted and cut after 64 characters; lists show their items in [].
#pragma once

#include <string>

#include "frame/message/SdkMessage.h"

class MessageText {
 public:
  static std::string Describe(const SDK_Message::MessageHeader& message);

  MessageText() = delete;
};
