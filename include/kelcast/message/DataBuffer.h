// The bytes of one serialised message, as DifferentProtocol::Serialize gives
// them to a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kelcast/KelExport.h"

namespace kelcast {

class KELCAST_API DataBuffer {
 public:
  DataBuffer() = default;
  explicit DataBuffer(std::vector<uint8_t> bytes);

  const uint8_t* Data() const { return bytes_.data(); }
  uint8_t* Data() { return bytes_.data(); }
  size_t Size() const { return bytes_.size(); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace kelcast
