// Wakes a thread that waits in SocketPoll from another thread: a UDP socket on
// 127.0.0.1 connected to itself, so the wait needs nothing but sockets (WSAPoll
// takes no pipes) and the system drops datagrams from anyone else.
// Wake may come from any thread; Drain from the waiting thread.
#pragma once

#include "platform/net/WinSock.h"

namespace kelcast {

class SocketWakeup {
 public:
  SocketWakeup();  // a clear log line when it cannot be made
  ~SocketWakeup();
  SocketWakeup(const SocketWakeup&) = delete;
  SocketWakeup& operator=(const SocketWakeup&) = delete;

  [[nodiscard]] bool Valid() const { return socket_ != INVALID_SOCKET; }
  // Poll it for POLLIN.
  SOCKET Socket() const { return socket_; }
  // Never blocks; a wake-up already pending is enough.
  void Wake();
  // Takes every pending wake-up.
  void Drain();

 private:
  SOCKET socket_ = INVALID_SOCKET;  // set in the constructor only
};

}  // namespace kelcast
