// The host's control connection to the receiver, as the services see it.
#pragma once

#include <string>

#include "kelcast/KelAddress.h"
#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API TcpConnection {
 public:
  virtual ~TcpConnection() = default;
  // The receiver's IPv4 address as text.
  virtual std::string GetIP() const = 0;
  // The receiver's address; callers set the port they need.
  virtual KelAddress GetClientAddr() const = 0;
};

}  // namespace kelcast
