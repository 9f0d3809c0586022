// The BYOD client's public interface (slot order fixed; no virtual destructor,
// as the exported interface has none: the client comes from CreateByodClient
// as a shared pointer that deletes the concrete class).
#pragma once

#include <memory>

#include "kelcast/message/SdkByod.h"

namespace SDK_Message {
class MessageHeader;
}

class IByodClient {
 public:
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 0
  virtual void GetByodDeviceList() = 0;                                               // 1
  virtual void ByodStart(bool isVideo, bool switching, SDK_Byod::ByodDeviceInfo device) = 0;  // 2
  virtual void ByodStop(bool isVideo, int reason) = 0;                                // 3
  virtual void ByodDisConnect() = 0;                                                  // 4

 protected:
  ~IByodClient() = default;
};
