// Millisecond clock of the maker's utilities. It is the media clock, so its
// values can be compared with the time bases the stages use.
#pragma once

#include <cstdint>

namespace kelcast {

class SysClock {
 public:
  // Milliseconds on the steady clock; only differences are meaningful.
  static int64_t GetTimestamp();
};

}  // namespace kelcast
