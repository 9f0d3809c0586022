/*
 * Presents the Winsock calling style on top of POSIX sockets. Failures are left in errno, and
 * WSAGetLastError translates it only when asked, so a caller must ask before another system call
 * overwrites it. Startup and cleanup keep no state. Byte counts come back as int, which is why the
 * size_t lengths are capped on the way in.
 */
#include "platform/net/WinSock.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

int WSAStartup(uint16_t version, WSADATA* data) {
  if (data) {
    // Winsock grants the version asked for when it supports it (major in the
    // low byte, minor in the high byte), else its own highest.
    const uint8_t major = version & 0xFF;
    const uint8_t minor = version >> 8;
    // A request for 2.2 (0x0202) is echoed back; one for 3.0 (0x0003) has major 3 and is answered
    // with 2.2.
    const bool supported = major < 2 || (major == 2 && minor <= 2);
    data->wVersion = supported ? version : MAKEWORD(2, 2);
    data->wHighVersion = MAKEWORD(2, 2);
  }
  return 0;
}

int WSACleanup() { return 0; }

int WSAErrorFromErrno(int err) {
  switch (err) {
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    // Where both constants are equal, this label would be a duplicate case and would not compile.
    case EAGAIN:
#endif
    // A non-blocking connect under way gives EINPROGRESS here but WSAEWOULDBLOCK in Winsock.
    case EINPROGRESS:
      return WSAEWOULDBLOCK;
    case EINTR: return WSAEINTR;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ECONNRESET:
    case EPIPE:
      return WSAECONNRESET;
    case ENOTCONN: return WSAENOTCONN;
    case ENOTSOCK:
    case EBADF:
      return WSAENOTSOCK;
    case EINVAL: return WSAEINVAL;
    // Codes not listed pass through as raw errno values, and 0 stays 0.
    default: return err;
  }
}

int WSAGetLastError() { return WSAErrorFromErrno(errno); }

int closesocket(SOCKET s) { return ::close(s); }

int ioctlsocket(SOCKET s, long cmd, unsigned long* arg) {
  if (cmd != static_cast<long>(FIONBIO) || !arg) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  int flags = ::fcntl(s, F_GETFL, 0);
  if (flags < 0) return SOCKET_ERROR;
  // Changes just the one bit, so the descriptor's other status flags survive.
  flags = *arg ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(s, F_SETFL, flags) < 0 ? SOCKET_ERROR : 0;
}

SOCKET SocketCreate(int family, int type, int protocol) {
  // Close-on-exec is set in the same call, leaving no gap in which a concurrently forked program
  // could inherit the socket.
  return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

SOCKET SocketAccept(SOCKET listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

int SocketPoll(pollfd* fds, size_t count, int timeoutMs) {
  int n;
  do {
    n = ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
  } while (n < 0 && errno == EINTR);
  return n;
}

int SocketSend(SOCKET s, const void* buf, int len, int flags) {
  if (len < 0) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  // MSG_NOSIGNAL turns the SIGPIPE of a closed connection into EPIPE, reported as WSAECONNRESET.
  ssize_t n = ::send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  return n < 0 ? SOCKET_ERROR : static_cast<int>(n);
}

int SocketReceive(SOCKET s, void* buf, size_t len, int flags) {
  const size_t n = len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;
  const ssize_t got = ::recv(s, buf, n, flags);
  return got < 0 ? SOCKET_ERROR : static_cast<int>(got);
}

int SocketSendTo(SOCKET s, const void* buf, size_t len, int flags, const sockaddr* to, int toLength) {
  const size_t n = len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;
  const ssize_t sent = ::sendto(s, buf, n, flags | MSG_NOSIGNAL, to, static_cast<socklen_t>(toLength));
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

int SocketReceiveFrom(SOCKET s, void* buf, size_t len, int flags, sockaddr* from, int* fromLength) {
  const size_t n = len > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : len;
  // Goes in as the capacity of `from` and comes back as the address's size.
  socklen_t length = fromLength ? static_cast<socklen_t>(*fromLength) : 0;
  const ssize_t got = ::recvfrom(s, buf, n, flags, from, fromLength ? &length : nullptr);
  if (fromLength) *fromLength = static_cast<int>(length);
  return got < 0 ? SOCKET_ERROR : static_cast<int>(got);
}

int SetNoDelay(SOCKET s) {
  const int one = 1;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int SetListenerAddressOptions(SOCKET s) {
  const int one = 1;
  // Lets a restarted listener bind while old connections on its port are in TIME_WAIT.
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

int SetSocketTimeoutMs(SOCKET s, int optname, uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  // 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return ::setsockopt(s, SOL_SOCKET, optname, &tv, sizeof tv);
}

int SocketPendingError(SOCKET s) {
  int error = 0;
  socklen_t length = sizeof error;
  // Reading SO_ERROR also clears it, so a second call no longer sees the same error.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return WSAGetLastError();
  return error == 0 ? 0 : WSAErrorFromErrno(error);
}

