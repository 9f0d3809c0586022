// The sending side of the host's session. Every operation may be called from
// any library thread; an implementation serialises writes on the connection.
#pragma once

#ifdef _WIN32
// <windows.h> renames SendMessage (slot 4) to SendMessageA or SendMessageW:
// included here first, it gives the declaration and every caller the same
// name whatever else a file includes. <winsock2.h> brings it in, so that a
// host's own <winsock2.h> does not meet <winsock.h> later.
#include <winsock2.h>
#endif

#include <memory>
#include <string>
#include <vector>

#include "kelcast/KelAddress.h"
#include "kelcast/KelExport.h"
#include "kelcast/TcpConnection.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}
namespace SDK_FileTransport {
struct FileAttr;
}

class KELCAST_API IKelMediaPlaySession {
 public:
  virtual ~IKelMediaPlaySession() = default;                                   // 0
  // True while the control connection is open.
  virtual bool IsConnected() const = 0;                                        // 1
  virtual TcpConnection* GetTcpConnection() = 0;                               // 2
  // The receiver's display name as it introduced itself (may be empty).
  virtual std::string GetReceiverName() const = 0;                             // 3
  // Serialises the message and writes it on the control connection.
  virtual bool SendMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) = 0;  // 4
  // This PC's identifier.
  virtual std::string GetPcIdentifier() const = 0;                             // 5
  // Closes the control connection.
  virtual void Close() = 0;                                                    // 6
  // The receiver's touch protocol version.
  virtual int GetTouchProtocolVersion() const = 0;                             // 7
  // Fills `address` with the receiver's address; false when not connected.
  virtual bool GetReceiverAddress(KelAddress* address) const = 0;             // 8
  // Messages sent and received so far (diagnostics).
  virtual unsigned GetSentCount() const = 0;                                   // 9
  virtual unsigned GetReceivedCount() const = 0;                               // 10
  // File transport on behalf of the HTTP executor.
  virtual bool SendUploadRequest(const std::vector<SDK_FileTransport::FileAttr>& files) = 0;  // 11
  virtual bool EndUpload() = 0;                                                // 12
  // 100 accepts the offer, 101 refuses it.
  virtual bool AnswerDownloadOffer(int answer) = 0;                            // 13
  virtual bool EndDownload() = 0;                                              // 14
};

// The session object the services are given. The library never owns it.
class KELCAST_API KelMediaPlaySession : public IKelMediaPlaySession {};

}  // namespace kelcast
