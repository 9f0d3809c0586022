// The host's control connection to the receiver, as the services see it.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

#include "kelcast/KelExport.h"

class KELCAST_API TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // The receiver's IPv4 address as text.
  virtual std::string GetIP() const = 0;
  // The receiver's address (AF_INET); callers set the port they need.
  virtual sockaddr GetClientAddr() const = 0;
};
