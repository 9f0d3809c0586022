// A receiver's IPv4 address and a port, both in host byte order, so that the
// public headers need no socket header of any system (127.0.0.1 is
// 0x7f000001).
#pragma once

#include <cstdint>

namespace kelcast {

struct KelAddress {
  uint32_t ipv4 = 0;
  uint16_t port = 0;

  bool operator==(const KelAddress& other) const { return ipv4 == other.ipv4 && port == other.port; }
  bool operator!=(const KelAddress& other) const { return !(*this == other); }
};

}  // namespace kelcast
