// The document service as its receivers see it: the answer to an offer goes
// back through the service, which owns the offer record and the session.
//
// Threads: the host hands it every message of the document group on the
// session's receiving thread (TryParse, which announces an offer there as
// OnDocumentOffer and a cancel as OnCancelled) and answers from its own
// threads; answers are serialised by the service's response lock, which an
// accepting answer holds for its 1500 ms wait. OnDocumentReceived comes from
// a channel receiver's own thread with no lock of the service held; the
// document's bytes are valid only during it. Never destroy the service
// from inside OnDocumentReceived: destruction waits for the receivers'
// threads.
#pragma once

#include <memory>

#include "kelcast/KelExport.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IKelDocumentFile {
 public:
  virtual ~IKelDocumentFile() = default;                                          // 0
  virtual void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) = 0;  // 1
  // state 1 accepts the channel's offer; 2 (verified) and 3 (failed) report a
  // received document; any other value refuses. source 0 means 101.
  virtual void SendFileTransferClientResponse(int state, int source) = 0;         // 2
  // True while the channel of every source other than 102 holds a data connection.
  virtual bool MarkPhotoFileIsTransfering() = 0;                                  // 3
  // The same, correctly spelled.
  bool MarkPhotoFileIsTransferring() { return MarkPhotoFileIsTransfering(); }
};

}  // namespace kelcast
