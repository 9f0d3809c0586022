// The HTTP file exchange with the receiver, both directions, and its factory.
//
// The host registers its callback interface and session first, then calls the
// operations from its own thread and hands every message of the file-transport
// group to TryParse (from the session's receiving thread). Transfers run on
// the executor's own threads, which call the host (slots 30 to 38) and the
// session's identifier (slot 5) with no lock of the executor held; an offer
// (slot 35) is announced on the session's thread inside TryParse. The
// destructor stops every transfer (without further host calls) and joins its
// threads: it must not run inside a host callback.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelExport.h"

namespace kelcast {

class IKelMediaStreamPlayClient;
class KelMediaPlaySession;
namespace SDK_Message {
class MessageHeader;
}

class KELCAST_API IFileUploadExecutor {
 public:
  // Offers the first of `paths` to the receiver (session slot 11); true.
  virtual bool TransferFileRequest(const std::vector<std::string>& paths) = 0;   // 0
  // Ends the upload process (session slot 12) and aborts running transfers at
  // their next progress report; false when no session is registered.
  virtual bool EndTransferFileRequest() = 0;                                     // 1
  virtual bool EndTransferProcess() = 0;                                         // 2
  // Neither is owned; both must outlive the executor.
  virtual void RegisterControllerAndPlaySession(IKelMediaStreamPlayClient* client,
                                                KelMediaPlaySession* session) = 0;  // 3
  virtual void TryParse(std::shared_ptr<SDK_Message::MessageHeader> msg) = 0;     // 4
  // Accepts the receiver's offer (session slot 13 with 100) and fetches the
  // offered files into `directory`, an existing folder, one after the other.
  virtual void StartDownloadFile(std::string directory) = 0;                     // 5
  // Refuses the offer (session slot 13 with 101).
  virtual void RejectDownloadFile() = 0;                                         // 6
  // Tells the session the download process ended (slot 14); stops nothing.
  virtual void EndDownloadProcess() = 0;                                         // 7

  // After the numbered slots, so they keep their places.
  virtual ~IFileUploadExecutor() = default;                                      // 8
};

// Not examined: every type gives the libcurl executor.
enum class ExecutorType { kCurl = 0 };

KELCAST_API std::unique_ptr<IFileUploadExecutor> CreateFileUploadExecutor(ExecutorType type);

}  // namespace kelcast
