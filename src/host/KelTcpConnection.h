// A connected TCP control connection; the peer address is taken once at
// connection time so GetIP and GetClientAddr never touch the socket.
#pragma once

#include <string>

#include "frame/TcpConnection.h"
#include "platform/net/WinSock.h"

class KelTcpConnection : public TcpConnection {
 public:
  explicit KelTcpConnection(SOCKET connected);
  ~KelTcpConnection() override;
  KelTcpConnection(const KelTcpConnection&) = delete;
  KelTcpConnection& operator=(const KelTcpConnection&) = delete;

  std::string GetIP() const override { return ip_; }
  sockaddr GetClientAddr() const override;

  SOCKET Socket() const { return socket_; }
  // Wakes threads blocked in recv or send on this socket; the descriptor stays
  // open so no other file can take its number while they still use it.
  void Shutdown();
  // Closes the descriptor; the peer's address stays readable.
  void Close();

 private:
  SOCKET socket_;
  sockaddr_in peer_{};
  std::string ip_;
};
