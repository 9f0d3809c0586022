// The document side of the receiver emulator: offers documents to the PC and
// serves their bytes when it connects.
//
// Offer opens a port on 127.0.0.1, sends a DLFileTransferMessage (group 11,
// command 105) through the emulator naming that port, the size, the MD5
// text, the base64 name and the source, and serves the first connection on
// a thread of its own in the way the document asks, again for every later
// connection. After serving it keeps a connection until the PC closes it,
// so a test sees when the PC lets go. The
// PC's answers (group 11, command 5) are recorded by the emulator like every
// message; WaitForAnswer takes them in order.
//
// Threads: one per served offer. Any thread may call the accessors;
// Shutdown (and the destructor) wakes the serving threads by shutting their
// sockets down and joins them. The emulator must outlive the offerer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/WinSock.h"
#include "tools/receiver/ReceiverEmulator.h"

namespace kelcast {

namespace SDK_DocFile {
class DLFileTransferMessage;
}

class DocumentOfferer {
 public:
  enum class Serving {
    kOneWrite,       // the whole content in one write
    kPieces,         // pieceBytes at a time, pauseMs between pieces
    kExtraBytes,     // the content with `extra` after it, in one write
    kCloseEarly,     // the first closeAfter bytes, then the connection closes
    kRefuseConnect,  // nothing listens on the offered port
    kNeverAccept,    // the port's queue is full: a connection never completes
  };

  struct Document {
    std::string content;
    std::string name = "report.pdf";  // sent as base64
    std::string fileNameBase64;       // sent as it is when not empty
    int32_t source = 101;
    std::string md5;                  // empty: the content's lower-case MD5
    std::optional<int64_t> fileSize;  // none: the content's size
    std::string reference = "doc-ref";
    Serving serving = Serving::kOneWrite;
    size_t pieceBytes = 64 * 1024;
    int pauseMs = 20;
    std::string extra;
    size_t closeAfter = 0;
  };

  // What serving an offer saw; all but the first two of its latest connection.
  struct Served {
    bool connected = false;  // the PC connected at least once
    int connections = 0;
    std::string peerIp;      // the PC's end of the connection
    int peerPort = 0;
    size_t bytesSent = 0;
    bool peerClosed = false;  // the PC closed the connection
    bool ended = false;       // the connection is over
  };

  explicit DocumentOfferer(ReceiverEmulator& emulator);
  ~DocumentOfferer();
  DocumentOfferer(const DocumentOfferer&) = delete;
  DocumentOfferer& operator=(const DocumentOfferer&) = delete;

  // Sends the offer; its id (1, 2, ...), or 0 when the port cannot be
  // opened or the offer cannot be sent.
  int Offer(const Document& document);
  // Waits until the PC has connected to offer `id`; false on time-out.
  bool WaitForConnection(int id, int timeoutMs);
  // Waits until the latest connection of offer `id` has ended (the PC
  // closed it, or it was closed early); false on time-out.
  bool WaitForEnd(int id, int timeoutMs);
  Served Result(int id);
  // The next answer of the PC not taken yet, or null after timeoutMs.
  std::shared_ptr<SDK_DocFile::DLFileTransferMessage> WaitForAnswer(int timeoutMs);
  void Shutdown();

  static std::string Base64(const std::string& bytes);
  static std::string Md5Hex(const std::string& bytes);

 private:
  struct OfferState {
    Document document;
    SOCKET listener = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;  // guarded by mutex_
    std::vector<SOCKET> fillers;     // kNeverAccept: the connections that fill the queue
    Served served;                   // guarded by mutex_
    std::thread thread;
  };

  void Serve(OfferState* state);
  void SendContent(OfferState* state, SOCKET client);
  bool SendAll(OfferState* state, SOCKET client, const char* data, size_t size);
  static bool FillQueue(OfferState* state, uint16_t port);

  ReceiverEmulator& emulator_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards offers_ and each offer's client and served
  std::condition_variable changed_;
  std::map<int, std::unique_ptr<OfferState>> offers_;
  int nextId_ = 1;
};

}  // namespace kelcast
