// The connect both local driver connections make: a TCP socket with 200 ms
// send and receive time-outs, connected to 127.0.0.1 on a port. Setup
// failures and the local address are printed as the drivers' connections
// always did ("socket() called failed!...", "connect() called failed!...",
// "client:client ddress = %s:%d\n"). Any thread.
#pragma once

#include "platform/net/WinSock.h"

namespace kelcast {

class KelDriverLoopback {
 public:
  static constexpr int kSocketTimeoutMs = 200;

  // The connected socket, or INVALID_SOCKET. *created gets the socket even
  // when the connect failed (the caller closes it), INVALID_SOCKET when none
  // was made.
  static SOCKET Connect(int port, SOCKET* created);
  // Prints "client:client ddress = IP:PORT\n" for the socket's local end.
  static void PrintLocalAddress(SOCKET s);
};

}  // namespace kelcast
