#include "platform/net/SocketBuilder.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

SOCKET SocketBuilder::CreateTcp(bool noDelay) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return INVALID_SOCKET;
  if (noDelay) {
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return s;
}

bool SocketBuilder::SetNonBlocking(SOCKET s, bool on) {
  unsigned long arg = on ? 1 : 0;
  return ioctlsocket(s, FIONBIO, &arg) == 0;
}

sockaddr_in SocketBuilder::MakeAddress(const std::string& ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1)
    a.sin_addr.s_addr = htonl(INADDR_ANY);
  return a;
}

bool SocketBuilder::ParseAddress(const std::string& ip, uint16_t port, sockaddr_in* out) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (ip.empty() || ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1) return false;
  if (out) *out = a;
  return true;
}

SOCKET SocketBuilder::Listen(const std::string& ip, uint16_t port, uint16_t* boundPort,
                             int backlog) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (s < 0) return INVALID_SOCKET;
  int one = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = MakeAddress(ip, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0) {
    ::close(s);
    return INVALID_SOCKET;
  }
  if (boundPort) *boundPort = LocalPort(s);
  return s;
}

SOCKET SocketBuilder::AcceptWithin(SOCKET listener, int timeoutMs) {
  pollfd p{listener, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n <= 0 || !(p.revents & POLLIN)) return INVALID_SOCKET;
  SOCKET c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return c < 0 ? INVALID_SOCKET : c;
}

SOCKET SocketBuilder::ConnectWithin(const sockaddr_in& address, int timeoutMs) {
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return INVALID_SOCKET;
  SOCKET s = CreateTcp(true);
  if (s == INVALID_SOCKET) return s;
  SetNonBlocking(s, true);
  int r = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeoutMs);
    } while (n < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (n > 0) ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
    r = (n > 0 && err == 0) ? 0 : -1;
  }
  if (r != 0) {
    ::close(s);
    return INVALID_SOCKET;
  }
  SetNonBlocking(s, false);
  return s;
}

uint16_t SocketBuilder::LocalPort(SOCKET s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}
