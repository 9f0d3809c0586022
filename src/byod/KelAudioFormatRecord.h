// The 24-byte record that opens the byte stream to the virtual audio driver
// (32-bit little-endian fields):
//
//   0   format0 of the device's verification answer (44100 in practice)
//   4   the bytes 6D 63 70 6C ("mcpl" in memory)
//   8   1
//   12  format2 (bits per sample, 16)
//   16  format1 (channels, 2)
//   20  19200
//
// Pure functions of bytes; any thread.
#pragma once

#include <cstdint>

namespace kelcast {

class KelAudioFormatRecord {
 public:
  static constexpr int kBytes = 24;
  static constexpr uint32_t kTag = 0x6C70636D;  // "mcpl" in memory
  static constexpr uint32_t kLast = 19200;

  struct Values {
    int32_t format0 = 0;
    int32_t format1 = 0;
    int32_t format2 = 0;
  };

  static void Build(int32_t format0, int32_t format1, int32_t format2, uint8_t* out);
  // False when the tag, the constant 1 or the last field is not there (a
  // driver's check of what it received).
  static bool Parse(const uint8_t* bytes, int length, Values* out);
};

}  // namespace kelcast
