// POSIX stand-ins for the Winsock calls the stages make, so stage code keeps
// its structure and its printed error codes. Start-up is a no-op; errno values
// are mapped to the Winsock codes callers compare against.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstdint>

using SOCKET = int;
constexpr SOCKET INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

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
// send() that never raises SIGPIPE on a closed peer; every send goes through it.
int SocketSend(SOCKET s, const void* buf, int len, int flags);
// SO_RCVTIMEO / SO_SNDTIMEO in milliseconds, as Winsock takes them.
int SetSocketTimeoutMs(SOCKET s, int optname, uint32_t ms);
