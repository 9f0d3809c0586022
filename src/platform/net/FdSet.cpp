/*
 * Keeps one poll entry per socket: SetRead and SetWrite add wanted events, SelectMilliSeconds
 * fills in the results, and the query methods read those until the next wait or Reset.
 */
#include "platform/net/FdSet.h"

namespace kelcast {

void FdSet::Reset() { fds_.clear(); }

// The pointer is good only until the next insertion, which may move the vector's storage.
pollfd* FdSet::Find(SOCKET fd) {
  for (auto& p : fds_)
    if (p.fd == fd) return &p;
  pollfd entry{};
  entry.fd = fd;
  fds_.push_back(entry);
  return &fds_.back();
}

const pollfd* FdSet::Find(SOCKET fd) const {
  for (const auto& p : fds_)
    if (p.fd == fd) return &p;
  return nullptr;
}

void FdSet::SetWrite(SOCKET fd) { Find(fd)->events |= POLLOUT; }
void FdSet::SetRead(SOCKET fd) { Find(fd)->events |= POLLIN; }

int FdSet::SelectMilliSeconds(unsigned long milliseconds) {
  for (auto& p : fds_) p.revents = 0;
  if (fds_.empty()) return 0;
  // The wait takes a signed int, so larger values become -1, a wait without end: 25 stays 25,
  // 0xFFFFFFFF gives -1.
  const int timeout = milliseconds > 0x7fffffffUL ? -1 : static_cast<int>(milliseconds);
  return SocketPoll(fds_.data(), fds_.size(), timeout);
}

bool FdSet::ReadyToWrite(SOCKET fd) const {
  const pollfd* p = Find(fd);
  return p && (p->revents & POLLOUT);
}

bool FdSet::ReadyToRead(SOCKET fd) const {
  const pollfd* p = Find(fd);
  return p && (p->revents & POLLIN);
}

bool FdSet::HasException(SOCKET fd) const {
  const pollfd* p = Find(fd);
  if (p && (p->revents & (POLLERR | POLLHUP | POLLNVAL))) return true;
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return true;
  return err != 0;
}

}  // namespace kelcast
