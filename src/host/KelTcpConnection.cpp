#include "host/KelTcpConnection.h"

#include <cstring>

KelTcpConnection::KelTcpConnection(SOCKET connected) : socket_(connected) {
  socklen_t len = sizeof peer_;
  if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer_), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text);
    ip_ = text;
  }
}

KelTcpConnection::~KelTcpConnection() { Close(); }

void KelTcpConnection::Close() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

sockaddr KelTcpConnection::GetClientAddr() const {
  sockaddr a{};
  static_assert(sizeof(sockaddr) == sizeof(sockaddr_in), "IPv4 address fits a sockaddr");
  std::memcpy(&a, &peer_, sizeof peer_);
  return a;
}

void KelTcpConnection::Shutdown() {
  std::lock_guard<std::mutex> lock(fdMutex_);
  if (socket_ != INVALID_SOCKET) ::shutdown(socket_, SHUT_RDWR);
}
