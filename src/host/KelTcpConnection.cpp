/*
 * Owns one socket, copies the peer's address out at construction, and lets one thread shut the
 * socket down while others still use it.
 */
#include "host/KelTcpConnection.h"

#include "platform/net/KelSockAddress.h"

namespace kelcast {

KelTcpConnection::KelTcpConnection(SOCKET connected) : socket_(connected) {
  socklen_t len = sizeof peer_;
  // If this call fails, ip_ stays empty.
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer_), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text);
    ip_ = text;
  }
}

KelTcpConnection::~KelTcpConnection() { Close(); }

void KelTcpConnection::Close() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  // A second Close finds INVALID_SOCKET and does nothing, so the destructor may follow an explicit
  // Close.
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

KelAddress KelTcpConnection::GetClientAddr() const { return KelSockAddress::FromSockaddrIn(peer_); }

void KelTcpConnection::Shutdown() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  if (socket_ != INVALID_SOCKET) ::shutdown(socket_, kShutdownBoth);
}

}  // namespace kelcast
