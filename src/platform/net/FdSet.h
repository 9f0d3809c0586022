// Readiness wait over a few sockets (poll() inside, WSAPoll on Windows, so no
// FD_SETSIZE limit).
#pragma once

#include <vector>

#include "platform/net/WinSock.h"

namespace kelcast {

class FdSet {
 public:
  void Reset();
  void SetWrite(SOCKET fd);
  void SetRead(SOCKET fd);
  // > 0 some socket is ready, 0 time-out, < 0 error.
  int SelectMilliSeconds(unsigned long milliseconds);
  bool ReadyToWrite(SOCKET fd) const;
  bool ReadyToRead(SOCKET fd) const;
  // An error or hang-up seen by the last wait, or an error pending on the
  // socket (a failed non-blocking connect shows up here).
  bool HasException(SOCKET fd) const;

 private:
  pollfd* Find(SOCKET fd);
  const pollfd* Find(SOCKET fd) const;
  std::vector<pollfd> fds_;
};

}  // namespace kelcast
