// The public KelAddress as the socket layer's IPv4 addresses, both ways.
#pragma once

#include <cstring>

#include "kelcast/KelAddress.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace KelSockAddress {

inline sockaddr_in ToSockaddrIn(const KelAddress& address) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address.ipv4);
  a.sin_port = htons(address.port);
  return a;
}

inline sockaddr ToSockaddr(const KelAddress& address) {
  static_assert(sizeof(sockaddr) == sizeof(sockaddr_in), "an IPv4 address fits a sockaddr");
  const sockaddr_in in = ToSockaddrIn(address);
  sockaddr a{};
  // Copying bytes avoids reading one struct type through a pointer to another; the equal sizes
  // asserted above mean no overrun.
  std::memcpy(&a, &in, sizeof in);
  return a;
}

inline KelAddress FromSockaddrIn(const sockaddr_in& address) {
  KelAddress a;
  a.ipv4 = ntohl(address.sin_addr.s_addr);
  a.port = ntohs(address.sin_port);
  return a;
}

}  // namespace KelSockAddress

}  // namespace kelcast
