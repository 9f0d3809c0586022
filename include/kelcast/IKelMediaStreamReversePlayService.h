// The reverse screen service's public interface (slot order fixed).
#pragma once

#include <memory>
#include <string>

#include "kelcast/KelExport.h"

namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IKelMediaStreamReversePlayService {
 public:
  virtual ~IKelMediaStreamReversePlayService() = default;                              // 0
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 1
  virtual void StartReverseScreen() = 0;                                              // 2
  virtual void StopReverseScreen() = 0;                                               // 3
  virtual void OnReverseScreenResp(std::string ip, int port) = 0;                     // 4
  virtual void SetRendererData(int width, int height, unsigned char** planes,
                               int* strides) = 0;                                     // 5
};
