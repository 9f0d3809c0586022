// What one H.264 access unit in Annex B form carries, read from the header
// byte behind each start code (00 00 01; a four-byte start code ends in one).
// Reads only the `size` bytes it is given; any bytes are safe input.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelcast {

struct AnnexBUnitInfo {
  bool idr = false;            // an IDR slice (NAL type 5)
  bool parameterSets = false;  // both an SPS (7) and a PPS (8)
  int nalUnits = 0;            // start codes with a header byte behind them

  static AnnexBUnitInfo Scan(const uint8_t* payload, size_t size);
};

}  // namespace kelcast
