// Receiver emulator, remote-control port: a UDP socket on 127.0.0.1 that
// records every datagram the PC's reverse remote control sends (mouse, wheel,
// key and keep-alive messages), with its sender and arrival time. Each
// datagram is parsed on the datagram channel (DifferentProtocol::Parse with
// MessageChannel::kDatagram), so a mouse message is a CoordinateMessage
// whatever its action code; a datagram that does not parse is recorded with a
// null message (and one warning line from the parser).
//
// It also builds the control connection's side of the exchange: the answer to
// a control request (group 3, command 1) is a SocketPortMessage (command 101)
// with the request's sequence, the configured result and info, and this
// socket's port. ReceiverEmulator::OpenRemoteControlPort installs it.
//
// Threads: its own receiving thread; every accessor and setter may be called
// from any thread. Shutdown (also the destructor) shuts the socket down,
// which wakes the thread, joins it and closes the socket. Only the most
// recent kMaxRecords datagrams are kept; Count covers them all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/Thread.h"
#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class RemoteControlReceiver : public Thread {
 public:
  using Message = std::shared_ptr<SDK_Message::MessageHeader>;
  static constexpr size_t kMaxRecords = 100000;

  struct Datagram {
    Message message;        // null when the bytes did not parse
    size_t size = 0;        // bytes received
    sockaddr_in sender{};   // the datagram's source address
    int64_t arrivalUs = 0;  // steady clock
  };

  RemoteControlReceiver();
  ~RemoteControlReceiver() override;

  // Binds 127.0.0.1:port (0 = any free port) and starts the receiving thread.
  [[nodiscard]] bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_.load(); }
  void Shutdown();

  // The answer to a control request: result (1 accepts), info, and the port
  // it names (0: this socket's port).
  void SetPortAnswer(int32_t result, int32_t info, int32_t port = 0);
  // The answer for `request` (one SocketPortMessage), in the form
  // ReceiverEmulator::SetResponder takes.
  std::vector<Message> AnswerPortRequest(const Message& request);

  // The kept datagrams, oldest first.
  std::vector<Datagram> Datagrams() const;
  // Every datagram received, kept or not.
  size_t Count() const;
  // Waits until `count` datagrams in all have arrived or timeoutMs passed.
  bool WaitForCount(size_t count, int timeoutMs) const;
  // Datagrams that did not parse.
  int Rejected() const { return rejected_.load(); }

 private:
  void WorkingFunc() override;
  void StopBlocking() override;

  SOCKET socket_ = INVALID_SOCKET;  // set before the thread starts, closed after it ends
  SocketWakeup wakeup_;  // ends the thread's wait for a datagram
  std::atomic<uint16_t> port_{0};
  std::atomic<int> rejected_{0};

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable arrived_;
  std::deque<Datagram> datagrams_;
  size_t count_ = 0;
  int32_t answerResult_ = 1;
  int32_t answerInfo_ = 0;
  int32_t answerPort_ = 0;
};

}  // namespace kelcast
