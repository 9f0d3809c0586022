// The BYOD client's public interface (slots 0 to 4 fixed; the virtual
// destructor comes after them, so the host may delete the client through this
// interface: CreateByodClient returns it as a std::unique_ptr).
#pragma once

#include <memory>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkByod.h"

namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IByodClient {
 public:
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 0
  virtual void GetByodDeviceList() = 0;                                               // 1
  virtual void ByodStart(bool isVideo, bool switching, SDK_Byod::ByodDeviceInfo device) = 0;  // 2
  virtual void ByodStop(bool isVideo, int reason) = 0;                                // 3
  virtual void ByodDisConnect() = 0;                                                  // 4

  virtual ~IByodClient() = default;                                                   // 5
};
