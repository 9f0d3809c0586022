// Winsock-shaped sockets for the stages. On Windows they are the system's
// (ws2_32, started once when the program loads); elsewhere POSIX sockets
// behind the same names: start-up is a no-op and errno values are mapped to
// the Winsock codes callers compare against, so WSAGetLastError() is the one
// way to read a socket error on every system. What the two systems spell
// differently is declared here once, below.
#pragma once

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

constexpr int kShutdownBoth = SD_BOTH;
// Winsock has no such flag: callers receive only after SocketPoll said readable.
constexpr int kReceiveNoWait = 0;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;
constexpr int kShutdownBoth = SHUT_RDWR;
constexpr int kReceiveNoWait = MSG_DONTWAIT;

constexpr int WSAEINTR = 10004;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEINVAL = 10022;

struct WSADATA {
  uint16_t wVersion = 0;
  uint16_t wHighVersion = 0;
};

constexpr uint16_t MAKEWORD(uint8_t low, uint8_t high) {
  return static_cast<uint16_t>(low | (static_cast<uint16_t>(high) << 8));
}

// Always succeeds; grants the version asked for up to 2.2 (higher: 2.2), as
// Winsock does.
int WSAStartup(uint16_t version, WSADATA* data);
int WSACleanup();
// The calling thread's last socket error as a Winsock code (other errno values
// pass through unchanged).
int WSAGetLastError();
int WSAErrorFromErrno(int err);

int closesocket(SOCKET s);
// FIONBIO: *arg != 0 makes the socket non-blocking.
int ioctlsocket(SOCKET s, long cmd, unsigned long* arg);
#endif  // _WIN32

// socket() whose handle a launched child process does not inherit.
SOCKET SocketCreate(int family, int type, int protocol);
// accept() of the same kind; INVALID_SOCKET on failure.
SOCKET SocketAccept(SOCKET listener);
// poll() (WSAPoll on Windows), resumed after a signal: > 0 ready, 0 time-out,
// < 0 error. A negative timeout waits without end.
int SocketPoll(pollfd* fds, size_t count, int timeoutMs);
// send() that never raises SIGPIPE on a closed peer; every send goes through it.
int SocketSend(SOCKET s, const void* buf, int len, int flags);
// recv() with one signature on every system; a length over INT_MAX reads
// INT_MAX. Returns what recv returns.
int SocketReceive(SOCKET s, void* buf, size_t len, int flags);
// sendto() and recvfrom() with one signature on every system (lengths as
// in SocketReceive); `fromLength` may be null with `from`.
int SocketSendTo(SOCKET s, const void* buf, size_t len, int flags, const sockaddr* to, int toLength);
int SocketReceiveFrom(SOCKET s, void* buf, size_t len, int flags, sockaddr* from, int* fromLength);
// TCP_NODELAY on: small control and media messages leave at once.
int SetNoDelay(SOCKET s);
// Before bind() of a listener: a restarted listener may take its port again
// while old connections linger (SO_REUSEADDR), and on Windows no other socket
// may take the port from under it (SO_EXCLUSIVEADDRUSE; Windows' SO_REUSEADDR
// would allow exactly that).
int SetListenerAddressOptions(SOCKET s);
// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds, as Winsock takes them.
int SetSocketTimeoutMs(SOCKET s, int optname, uint32_t ms);
// The socket's pending error (SO_ERROR, which also clears it) as a Winsock
// code: how a non-blocking connect ended once the socket polled writable.
// 0 for none; the read's own error when the option cannot be read.
int SocketPendingError(SOCKET s);
