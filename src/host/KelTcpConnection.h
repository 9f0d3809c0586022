// A connected TCP control connection; the peer address is taken once at
// connection time so GetIP and GetClientAddr never touch the socket.
#pragma once

#include <mutex>
#include <string>

#include "kelcast/TcpConnection.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelTcpConnection : public TcpConnection {
 public:
  explicit KelTcpConnection(SOCKET connected);
  ~KelTcpConnection() override;
  KelTcpConnection(const KelTcpConnection&) = delete;
  KelTcpConnection& operator=(const KelTcpConnection&) = delete;

  std::string GetIP() const override { return ip_; }
  KelAddress GetClientAddr() const override;

  // Callers that may race with Close hold the lock that serialises it.
  SOCKET Socket() const { return socket_; }
  // Wakes threads blocked in recv or send on this socket; the descriptor stays
  // open so no other file can take its number while they still use it.
  void Shutdown();
  // Closes the descriptor; the peer's address stays readable.
  void Close();

 private:
  std::mutex fdMutex_;  // Shutdown against Close, so a shutdown never hits a reused number
  SOCKET socket_;       // written by Close under fdMutex_
  sockaddr_in peer_{};
  std::string ip_;
};

}  // namespace kelcast
