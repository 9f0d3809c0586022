/*
 * Writes and checks the record that opens the audio driver stream, field by field at fixed
 * offsets, so the layout depends on neither struct padding nor the machine's byte order.
 */
#include "byod/KelAudioFormatRecord.h"

#include "frame/ByteOrder.h"

namespace kelcast {

using ByteOrder::GetLittleEndian32;
using ByteOrder::PutLittleEndian32;

void KelAudioFormatRecord::Build(int32_t format0, int32_t format1, int32_t format2, uint8_t* out) {
  PutLittleEndian32(out + 0, static_cast<uint32_t>(format0));
  PutLittleEndian32(out + 4, kTag);
  PutLittleEndian32(out + 8, 1);
  PutLittleEndian32(out + 12, static_cast<uint32_t>(format2));
  PutLittleEndian32(out + 16, static_cast<uint32_t>(format1));
  PutLittleEndian32(out + 20, kLast);
}

// Bytes after the record are ignored, a null out asks for the check alone, and out is left
// untouched on failure.
bool KelAudioFormatRecord::Parse(const uint8_t* bytes, int length, Values* out) {
  if (!bytes || length < kBytes) return false;
  if (GetLittleEndian32(bytes + 4) != kTag || GetLittleEndian32(bytes + 8) != 1 ||
      GetLittleEndian32(bytes + 20) != kLast)
    return false;
  if (out) {
    out->format0 = static_cast<int32_t>(GetLittleEndian32(bytes + 0));
    out->format2 = static_cast<int32_t>(GetLittleEndian32(bytes + 12));
    out->format1 = static_cast<int32_t>(GetLittleEndian32(bytes + 16));
  }
  return true;
}

}  // namespace kelcast
