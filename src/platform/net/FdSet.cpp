#include "platform/net/FdSet.h"

#include <sys/socket.h>

#include <cerrno>

void FdSet::Reset() { fds_.clear(); }

pollfd* FdSet::Find(int fd) {
  for (auto& p : fds_)
    if (p.fd == fd) return &p;
  fds_.push_back(pollfd{fd, 0, 0});
  return &fds_.back();
}

const pollfd* FdSet::Find(int fd) const {
  for (const auto& p : fds_)
    if (p.fd == fd) return &p;
  return nullptr;
}

void FdSet::SetWrite(int fd) { Find(fd)->events |= POLLOUT; }
void FdSet::SetRead(int fd) { Find(fd)->events |= POLLIN; }

int FdSet::SelectMilliSeconds(unsigned long milliseconds) {
  for (auto& p : fds_) p.revents = 0;
  if (fds_.empty()) return 0;
  int timeout = milliseconds > 0x7fffffffUL ? -1 : static_cast<int>(milliseconds);
  int n;
  do {
    n = ::poll(fds_.data(), fds_.size(), timeout);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool FdSet::ReadyToWrite(int fd) const {
  const pollfd* p = Find(fd);
  return p && (p->revents & POLLOUT);
}

bool FdSet::ReadyToRead(int fd) const {
  const pollfd* p = Find(fd);
  return p && (p->revents & POLLIN);
}

bool FdSet::HasException(int fd) const {
  const pollfd* p = Find(fd);
  if (p && (p->revents & (POLLERR | POLLHUP | POLLNVAL))) return true;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return true;
  return err != 0;
}
