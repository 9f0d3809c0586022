/*
 * Binds a UDP socket and keeps it with its port, storing both only after bind and getsockname
 * succeeded, so a failed OpenSocket leaves the object closed with port 0.
 */
#include "platform/net/UdpService.h"

#include "frame/KelLog.h"

namespace kelcast {

UdpService::~UdpService() { Close(); }

unsigned short UdpService::OpenSocket(const char* ip, unsigned short port) {
  Close();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Null or empty text keeps INADDR_ANY; other text must parse, or no socket is made.
  if (ip != nullptr && *ip != '\0' && inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
    KEL_LOG(2) << "not an IPv4 address: " << ip;
    return 0;
  }
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "socket failed, error " << WSAGetLastError();
    return 0;
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    KEL_LOG(3) << "bind to " << (ip != nullptr ? ip : "any") << ":" << port
               << " failed, error " << WSAGetLastError();
    closesocket(s);
    return 0;
  }
  // Port 0 lets the system choose; ask which one it took.
  sockaddr_in bound{};
  socklen_t len = sizeof(bound);
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    KEL_LOG(3) << "getsockname failed, error " << WSAGetLastError();
    closesocket(s);
    return 0;
  }
  socket_ = s;
  port_ = ntohs(bound.sin_port);
  return port_;
}

void UdpService::Close() {
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    // Makes a repeated Close harmless, such as the destructor's after an explicit one; closing the
    // old handle again could hit a socket that has since reused its value.
    socket_ = INVALID_SOCKET;
  }
  port_ = 0;
}

}  // namespace kelcast
