/*
 * Implements the socket helpers directly on Winsock, which a static object starts before main.
 * Errors stay in Winsock's own per-thread last-error value, so nothing is translated here. New and
 * accepted sockets are kept from being inherited by child processes.
 */
#include "platform/net/WinSock.h"

#include <climits>

namespace {

// Winsock is started once for the whole program, before main; a stage's own
// WSAStartup/WSACleanup pair only counts up and down on top of it.
struct WinsockStartup {
  WinsockStartup() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};
const WinsockStartup g_startup;

}  // namespace

SOCKET SocketCreate(int family, int type, int protocol) {
  // WSASocketW makes overlapped sockets only when told to, whereas socket() does so by default.
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

SOCKET SocketAccept(SOCKET listener) {
  const SOCKET s = ::accept(listener, nullptr, nullptr);
  // accept takes no flags, so inheritance is switched off afterwards.
  if (s != INVALID_SOCKET) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  return s;
}

int SocketPoll(pollfd* fds, size_t count, int timeoutMs) {
  return ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}

int SocketSend(SOCKET s, const void* buf, int len, int flags) {
  if (len < 0) {
    ::WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return ::send(s, static_cast<const char*>(buf), len, flags);
}

int SocketReceive(SOCKET s, void* buf, size_t len, int flags) {
  // recv takes an int length; a larger buffer is offered only up to INT_MAX bytes.
  const int n = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  return ::recv(s, static_cast<char*>(buf), n, flags);
}

int SocketSendTo(SOCKET s, const void* buf, size_t len, int flags, const sockaddr* to, int toLength) {
  const int n = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  return ::sendto(s, static_cast<const char*>(buf), n, flags, to, toLength);
}

int SocketReceiveFrom(SOCKET s, void* buf, size_t len, int flags, sockaddr* from, int* fromLength) {
  const int n = len > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(len);
  return ::recvfrom(s, static_cast<char*>(buf), n, flags, from, fromLength);
}

int SetNoDelay(SOCKET s) {
  const BOOL on = TRUE;
  return ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
}

int SetListenerAddressOptions(SOCKET s) {
  const BOOL on = TRUE;
  // On Windows SO_REUSEADDR would let another socket bind a port already in use; exclusive use
  // prevents that.
  return ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

int SetSocketTimeoutMs(SOCKET s, int optname, uint32_t ms) {
  // Winsock wants the timeout as a DWORD of milliseconds, not a timeval.
  const DWORD value = ms;
  return ::setsockopt(s, SOL_SOCKET, optname, reinterpret_cast<const char*>(&value), sizeof value);
}

int SocketPendingError(SOCKET s) {
  int error = 0;
  int length = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  // Already a WSA code, or 0 when nothing is pending.
  return error;
}

