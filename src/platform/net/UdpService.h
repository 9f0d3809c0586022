// A UDP socket bound to a local address, owned by this object.
//
// OpenSocket binds and returns the bound port; the socket itself stays here
// (GetSocket) and is closed by Close, by the next OpenSocket or by the
// destructor. One owner uses an object at a time; it is not thread-safe.
#pragma once

#include "platform/net/WinSock.h"

namespace kelcast {

class UdpService {
 public:
  UdpService() = default;
  ~UdpService();
  UdpService(const UdpService&) = delete;
  UdpService& operator=(const UdpService&) = delete;

  // Opens a UDP socket and binds it to `ip` (IPv4 text) and `port`; null ip
  // and port 0 mean any. Returns the bound port, 0 on failure (logged).
  unsigned short OpenSocket(const char* ip, unsigned short port);
  // INVALID_SOCKET until a successful OpenSocket.
  SOCKET GetSocket() const { return socket_; }
  unsigned short GetPort() const { return port_; }
  void Close();

 private:
  SOCKET socket_ = INVALID_SOCKET;
  unsigned short port_ = 0;
};

}  // namespace kelcast
