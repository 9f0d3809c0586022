/*
 * Starts Winsock, makes a TCP socket and connects it over loopback. The return value tells whether
 * the connect worked, while *created tells which socket exists and has to be closed, so the two
 * differ after a failed connect.
 */
#include "byod/KelDriverLoopback.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "frame/KelDiagnostics.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

SOCKET KelDriverLoopback::Connect(int port, SOCKET* created) {
  *created = INVALID_SOCKET;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    KelDiagnostics::Print("WSAStartup() called failed!\n");
    return INVALID_SOCKET;
  }
  // WSAStartup can succeed with a lower version than requested; that success still has to be
  // balanced by WSACleanup.
  if (wsa.wVersion != MAKEWORD(2, 2)) {
    WSACleanup();
    return INVALID_SOCKET;
  }
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    KelDiagnostics::Print("socket() called failed!, error code is %d\n", WSAGetLastError());
    return INVALID_SOCKET;
  }
  *created = s;
  // Set before connecting, so the first send or receive is already bounded.
  SetSocketTimeoutMs(s, SO_SNDTIMEO, kSocketTimeoutMs);
  SetSocketTimeoutMs(s, SO_RCVTIMEO, kSocketTimeoutMs);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // s stays open on failure, because *created has already passed it to the caller.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", WSAGetLastError());
    return INVALID_SOCKET;
  }
  PrintLocalAddress(s);
  return s;
}

void KelDriverLoopback::PrintLocalAddress(SOCKET s) {
  std::string localIp;
  const int localPort = SocketBuilder::LocalAddress(s, &localIp);
  KelDiagnostics::Print("client:client ddress = %s:%d\n", localIp.c_str(), localPort);
}

}  // namespace kelcast
