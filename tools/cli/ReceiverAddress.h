// The receiver's control address as every verb takes it: HOST:PORT, where
// HOST is a host name or an IPv4 address. Parse checks the shape and the
// port (a usage error); Resolve turns the host into one IPv4 address, once,
// before anything connects, so every connection of a run goes to the same
// machine and a name that does not resolve is told in words.
#pragma once

#include <cstdint>
#include <string>

namespace kelcast {

class ReceiverAddress {
 public:
  // "HOST:PORT" into host and port; false with `error` in words otherwise
  // ("expected HOST:PORT", "port 70000 is out of range (1 to 65535)").
  static bool Parse(const std::string& text, std::string* host, uint16_t* port, std::string* error);
  // The IPv4 address of `host` in dotted-decimal text (an address is kept as
  // it is); false with `error` set when it has none.
  static bool Resolve(const std::string& host, std::string* ip, std::string* error);
};

}  // namespace kelcast
