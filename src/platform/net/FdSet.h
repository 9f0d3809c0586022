// Readiness wait over a few sockets (poll() inside, so no FD_SETSIZE limit).
#pragma once

#include <poll.h>

#include <vector>

class FdSet {
 public:
  void Reset();
  void SetWrite(int fd);
  void SetRead(int fd);
  // > 0 some socket is ready, 0 time-out, < 0 error.
  int SelectMilliSeconds(unsigned long milliseconds);
  bool ReadyToWrite(int fd) const;
  bool ReadyToRead(int fd) const;
  // An error or hang-up seen by the last wait, or an error pending on the
  // socket (a failed non-blocking connect shows up here).
  bool HasException(int fd) const;

 private:
  pollfd* Find(int fd);
  const pollfd* Find(int fd) const;
  std::vector<pollfd> fds_;
};
