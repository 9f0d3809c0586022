// Small socket recipes the stages, the host and the receiver emulator share.
#pragma once

#include <cstdint>
#include <string>

#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class SocketBuilder {
 public:
  // A TCP socket with TCP_NODELAY, or INVALID_SOCKET.
  static SOCKET CreateTcp(bool noDelay = true);
  static bool SetNonBlocking(SOCKET s, bool on);
  // IPv4 address of `ip` and `port` (host order); text that is not an IPv4
  // address gives INADDR_ANY (what a listener wants).
  static sockaddr_in MakeAddress(const std::string& ip, uint16_t port);
  // False when `ip` is not an IPv4 address.
  static bool ParseAddress(const std::string& ip, uint16_t port, sockaddr_in* out);
  // Listens on ip:port (port 0 = ephemeral); boundPort gets the port in use.
  static SOCKET Listen(const std::string& ip, uint16_t port, uint16_t* boundPort, int backlog = 4);
  // Waits up to timeoutMs for a connection on a listening socket.
  static SOCKET AcceptWithin(SOCKET listener, int timeoutMs);
  // Blocking connect within timeoutMs; INVALID_SOCKET on failure. The "any"
  // address is refused: on Linux it would quietly reach this machine; so is
  // a socket that ends up connected to itself.
  static SOCKET ConnectWithin(const sockaddr_in& address, int timeoutMs);
  // The same connect on a socket the caller made and owns, so that another
  // thread may end a connect in progress at once: by shutting the socket
  // down, or (Winsock's shutdown does not end the wait) by waking `cancel`.
  // 0, or the Winsock error of the failure (WSAEINTR when cancelled); the
  // socket is left blocking either way and is never closed here.
  [[nodiscard]] static int ConnectWithin(SOCKET s, const sockaddr_in& address, int timeoutMs,
                                         SocketWakeup* cancel = nullptr);
  // The socket reports itself writable only while fewer than `bytes` written
  // bytes wait to be sent, so a path that stops moving stops taking bytes
  // soon instead of after megabytes of kernel buffer. Best effort.
  static void LimitUnsentBytes(SOCKET s, int bytes);
  // The next close of `s` resets the connection (RST) instead of closing it.
  static void SetAbortiveClose(SOCKET s);
  // Port of a bound socket, host order; 0 on error.
  static uint16_t LocalPort(SOCKET s);
  // This end's IPv4 text and port of a bound socket; "" and 0 on error.
  static uint16_t LocalAddress(SOCKET s, std::string* ip);
};

}  // namespace kelcast
