#include "platform/net/SocketBuilder.h"

#include "frame/KelLog.h"
#include "platform/net/FdSet.h"

namespace kelcast {

// Every call here is one the Winsock stand-in also has (closesocket,
// WSAGetLastError, INVALID_SOCKET, SocketPoll and FdSet for the waits), so the recipes read
// the same over Winsock.

SOCKET SocketBuilder::CreateTcp(bool noDelay) {
  SOCKET s = SocketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  if (noDelay) {
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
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
  SOCKET s = SocketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  SetListenerAddressOptions(s);
  sockaddr_in a = MakeAddress(ip, port);
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, backlog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  if (boundPort) *boundPort = LocalPort(s);
  return s;
}

SOCKET SocketBuilder::AcceptWithin(SOCKET listener, int timeoutMs) {
  FdSet set;
  set.SetRead(listener);
  const int n = set.SelectMilliSeconds(static_cast<unsigned long>(timeoutMs < 0 ? 0 : timeoutMs));
  if (n <= 0 || !set.ReadyToRead(listener)) return INVALID_SOCKET;
  return SocketAccept(listener);
}

SOCKET SocketBuilder::ConnectWithin(const sockaddr_in& address, int timeoutMs) {
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return INVALID_SOCKET;
  SOCKET s = CreateTcp(true);
  if (s == INVALID_SOCKET) return s;
  if (ConnectWithin(s, address, timeoutMs) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

int SocketBuilder::ConnectWithin(SOCKET s, const sockaddr_in& address, int timeoutMs,
                                 SocketWakeup* cancel) {
  if (address.sin_addr.s_addr == htonl(INADDR_ANY)) return WSAEINVAL;
  // A blocking connect could not be given up after timeoutMs.
  if (!SetNonBlocking(s, true)) {
    const int error = WSAGetLastError();
    KEL_LOG(3) << "set non-block error " << error << ", connect not tried";
    return error;
  }
  int error = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      // Writable once the connect ended, either way, or once another thread
      // shut the socket down; the pending error says which.
      pollfd p[2] = {{s, POLLOUT, 0}, {INVALID_SOCKET, POLLIN, 0}};
      const size_t count = cancel && cancel->Valid() ? 2 : 1;
      if (count == 2) p[1].fd = cancel->Socket();
      const int n = SocketPoll(p, count, timeoutMs < 0 ? 0 : timeoutMs);
      if (n > 0 && count == 2 && (p[1].revents & POLLIN) != 0 && (p[0].revents & POLLOUT) == 0)
        error = WSAEINTR;
      else
        error = n > 0 ? SocketPendingError(s) : n == 0 ? WSAETIMEDOUT : WSAGetLastError();
    }
  }
  // Connecting again and again to a local port nobody listens on may pick
  // that very port as our own and connect the socket to itself (a TCP
  // simultaneous open): that is no peer.
  if (error == 0) {
    sockaddr_in self{};
    socklen_t len = sizeof self;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&self), &len) == 0 &&
        self.sin_port == address.sin_port && self.sin_addr.s_addr == address.sin_addr.s_addr)
      error = WSAECONNREFUSED;
  }
  // A socket shut down mid-connect may report no pending error yet has no peer.
  if (error == 0) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&peer), &len) != 0) error = WSAENOTCONN;
  }
  // Callers read and write it blocking.
  if (!SetNonBlocking(s, false)) {
    const int blockingError = WSAGetLastError();
    KEL_LOG(3) << "set blocking error " << blockingError << ", connection dropped";
    if (error == 0) error = blockingError;
  }
  return error;
}

void SocketBuilder::LimitUnsentBytes(SOCKET s, int bytes) {
#ifdef TCP_NOTSENT_LOWAT
  ::setsockopt(s, IPPROTO_TCP, TCP_NOTSENT_LOWAT, reinterpret_cast<const char*>(&bytes),
               sizeof bytes);
#elif defined(_WIN32)
  // Winsock has no unsent-bytes mark: the send buffer is the bound (without
  // it a stalled path takes megabytes before a send waits).
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
#else
  (void)s;
  (void)bytes;
#endif
}

void SocketBuilder::SetAbortiveClose(SOCKET s) {
  linger now{1, 0};
  ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
}

uint16_t SocketBuilder::LocalPort(SOCKET s) { return LocalAddress(s, nullptr); }

uint16_t SocketBuilder::LocalAddress(SOCKET s, std::string* ip) {
  if (ip) ip->clear();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (ip) {
    char text[INET_ADDRSTRLEN] = "";
    if (::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) *ip = text;
  }
  return ntohs(a.sin_port);
}

}  // namespace kelcast
