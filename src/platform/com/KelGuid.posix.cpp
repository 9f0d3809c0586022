/*
 * Draws sixteen random bytes, overwrites the version and variant bits, and packs the bytes into
 * the GUID's fields; `guid` is written only after every draw has succeeded.
 */
#include "platform/com/KelGuid.h"

#include <cstdint>
#include <exception>
#include <random>

#include "frame/KelLog.h"

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_POINTER;
  uint8_t bytes[16];
  try {
    // /dev/urandom on Linux; a device that cannot be opened throws.
    std::random_device device;
    for (int i = 0; i < 16; i += 4) {
      const uint32_t word = device();
      for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
  } catch (const std::exception& e) {
    KEL_LOG(3) << "no random source for a GUID: " << e.what();
    return E_FAIL;
  }
  // Only the top four bits change: 0xAB becomes 0x4B. On the next line only the top two do, so
  // 0xFF becomes 0xBF.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The first byte goes to the highest place, which puts the version digit at the top of Data3.
  guid->Data1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid->Data2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  guid->Data3 = static_cast<uint16_t>(bytes[6] << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid->Data4[i] = bytes[8 + i];
  return S_OK;
}

