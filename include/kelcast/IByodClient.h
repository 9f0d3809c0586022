// The BYOD client's public interface (slots 0 to 4 fixed; the virtual
// destructor comes after them, so the host may delete the client through this
// interface: CreateByodClient returns it as a std::unique_ptr).
//
// Threads: the operations run on the host's threads and TryParse on the
// session's receiving thread; each pipeline runs its own workers. The host
// callbacks OnByodDeviceList, OnByodStreamState, OnByodVerification and
// OnByodEndRequest (24, 26, 27, 28) are made on the calling thread, 26 inside
// the stream start with the client's recursive lock held; OnByodPreviewFrame
// (25) comes from the renderer's worker. A callback must not tear the client
// down, nor destroy it: destruction stops every stage and joins its workers.
#pragma once

#include <memory>

#include "kelcast/KelExport.h"
#include "kelcast/message/SdkByod.h"

namespace kelcast {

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

}  // namespace kelcast
