// One channel's document receiver: connects to the port the device offered,
// reads the offered number of bytes into memory, checks their MD5 and hands
// them to the host.
//
// Owner: KelDocumentFile, one receiver per channel, for the service's whole
// life. The host's threads arm it (SetFileTransferMsg, from TryParse), connect
// it (OnConnectServer, from an accepting answer), cancel and release it; its
// own thread runs WorkingFunc and, from there, tells the owner how the
// transfer ended (TransferEnded) and hands the host the document
// (OnDocumentReceived).
//
// The stream: the device sends the file's bytes and nothing else. The
// document is complete once fileSize bytes have arrived; bytes beyond that in
// the last read are dropped. A connection the device ends before that fails
// the transfer (state 3) instead of leaving the channel waiting for ever.
//
// Locks, outermost first: the receive lock (one whole pass of the worker;
// arming), the owner's response lock, the release lock, the socket lock. The
// socket lock is innermost and held only around recv, close and the
// connection fields, so a Release from any thread never closes the socket
// while the worker reads from it, and arming never replaces the buffer while
// the worker copies into it.
//
// Stop: Release closes the connection and the worker ends after its current
// pass (about 50 ms). Shutdown and the destructor also wait for the worker;
// their caller must not hold the owner's response lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "frame/Thread.h"
#include "kelcast/IKelDocumentFile.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelDocumentRecFile : public Thread {
 public:
  // Bytes one read takes at most.
  static constexpr int kReadBytes = 31457280;
  // How long a connection to the device may take.
  static constexpr int kConnectTimeoutMs = 6000;

  // How the channel's transfer ended, for the owner to answer the device:
  // the document of `source` arrived whole and its MD5 matched (`verified`),
  // or the transfer failed (the MD5 differed, the device ended the
  // connection early, no memory to read into). Called on the receiver's
  // thread with the receive lock held; it may call back into the receiver
  // (its address, Release) but must not wait for its thread.
  using TransferEnded = std::function<void(int source, bool verified)>;

  KelDocumentRecFile(IKelMediaStreamPlayClient* client, TransferEnded transferEnded,
                     KelMediaPlaySession* session);
  ~KelDocumentRecFile() override;

  // Arms the receiver for an offer, closing a connection still open for the
  // previous one. An offer whose size is negative or above the
  // "DocumentMaxBytes" setting is refused here and OfferRefused turns true.
  // Nothing is allocated: an offer the user never accepts costs no memory.
  // Any thread that does not hold the owner's response lock; it waits for
  // the worker's current pass to end.
  void SetFileTransferMsg(int port, long long fileSize, int source, std::string fileName,
                          std::string md5);
  // Allocates the armed offer's buffer, once the offer is accepted. False
  // for a refused offer, and when the memory cannot be had (the offer is
  // then refused too). Same threads as SetFileTransferMsg.
  bool Reserve();
  // True when the offer was refused (at arming or reserving); such an offer
  // is never connected.
  bool OfferRefused() const { return offerRefused_.load(); }
  // Connects to the device (the session's address, the offered port) within
  // 6 s and starts the worker, reserving the buffer first if that was not
  // done (only when the receive lock is free). False, with a log line, when
  // the offer was refused, the receiver is still receiving, or the
  // connection fails; a refused connection fails at once.
  bool OnConnectServer();
  // The PC's end of the data connection: its IPv4 text (kept after a
  // release) and its port (0 when not connected). Any thread.
  std::string GetClientIp();
  int GetClientPort() { return clientPort_.load(); }
  // Closes the connection, if any, and lets the worker end. Any thread,
  // including the worker and the owner's answer.
  void Release();
  // Logs and releases; the arguments are not used.
  void CancelTransferFile(int a, int b, int c);
  // Slot 1: logs and releases (does not wait for the worker).
  void Stop() override;
  // Ends the worker and waits for it, then releases.
  void Shutdown();

 private:
  void WorkingFunc() override;
  // One pass of the worker with the receive lock held; false once no
  // connection is left to read.
  bool ReceivePass(char* scratch);
  // Reserve with the receive lock held (or on the worker).
  bool ReserveLocked();
  void Complete();
  void FailTransfer(const std::string& why);
  bool WaitForLoopEnd(int timeoutMs);

  const TransferEnded transferEnded_;
  KelMediaPlaySession* const session_;
  IKelMediaStreamPlayClient* const client_;

  std::mutex socketMutex_;  // guards the four fields below
  uint16_t serverPort_ = 0;         // the device's port; 0 when released
  SOCKET socket_ = INVALID_SOCKET;  // the data connection
  std::string clientIp_;            // the PC's end, dotted decimal
  std::atomic<int> clientPort_{0};  // written under socketMutex_, read anywhere

  std::mutex receiveMutex_;  // guards the offer fields below; held for a worker's pass
  std::string fileName_;     // base64, as offered
  std::string expectedMd5_;
  long long fileSize_ = 0;
  long long received_ = 0;
  std::unique_ptr<char[]> fileBuffer_;  // fileSize_ bytes once reserved, else null
  std::atomic<bool> reserved_{false};   // fileBuffer_ holds the armed offer's buffer

  std::atomic<int> source_{0};
  std::atomic<bool> offerRefused_{false};
  std::recursive_mutex releaseMutex_;  // held by Release, which may nest in the owner's answer

  std::mutex loopMutex_;  // with loopEnded_: whether a worker loop still runs
  std::condition_variable loopEnded_;
  bool loopRunning_ = false;  // guarded by loopMutex_
};

}  // namespace kelcast
