/*
 * Packs and unpacks fixed 64-byte records by absolute offset, so the layout depends on neither
 * struct padding nor the host's byte order. A request is parsed, its picture size checked, and its
 * two tags are echoed in the reply. BuildRequest writes the same offsets that ParseRequest reads.
 */
#include "byod/KelCameraDriverRecords.h"

#include <cstring>

#include "frame/ByteOrder.h"

namespace kelcast {

using ByteOrder::GetLittleEndian32;
using ByteOrder::PutLittleEndian32;

void KelCameraDriverRecords::BuildHandshake(uint32_t processId, uint8_t* record) {
  std::memset(record, 0, kRecordBytes);
  PutLittleEndian32(record + 0, kHandshakeType);
  PutLittleEndian32(record + 4, processId);
}

KelCameraDriverRecords::PictureRequest KelCameraDriverRecords::ParseRequest(const uint8_t* record) {
  PictureRequest r;
  r.tagA = GetLittleEndian32(record + 4);
  r.tagB = GetLittleEndian32(record + 8);
  // The cast keeps the bit pattern: 0xFFFFFFFF becomes -1, which SizeUsable then rejects.
  r.width = static_cast<int32_t>(GetLittleEndian32(record + 12));
  r.height = static_cast<int32_t>(GetLittleEndian32(record + 16));
  r.bufferSize = GetLittleEndian32(record + 24);
  r.bufferAddress = GetLittleEndian32(record + 32);
  return r;
}

bool KelCameraDriverRecords::SizeUsable(const PictureRequest& request, uint64_t maxPictureBytes) {
  // Must precede the widening below, where -1 would turn into a huge unsigned number.
  if (request.width <= 0 || request.height <= 0) return false;
  // Computed in 64 bits, which even two maximal int32 sides times 3 cannot overflow; 1920x1080
  // needs 6220800 bytes.
  return uint64_t(request.width) * uint64_t(request.height) * 3u <= maxPictureBytes;
}

void KelCameraDriverRecords::BuildReply(const PictureRequest& request, uint8_t* record) {
  std::memset(record, 0, kRecordBytes);
  PutLittleEndian32(record + 0, kReplyType);
  PutLittleEndian32(record + 4, request.tagA);
  PutLittleEndian32(record + 8, request.tagB);
}

void KelCameraDriverRecords::BuildRequest(const PictureRequest& request, uint8_t* record) {
  std::memset(record, 0, kRecordBytes);
  PutLittleEndian32(record + 4, request.tagA);
  PutLittleEndian32(record + 8, request.tagB);
  PutLittleEndian32(record + 12, static_cast<uint32_t>(request.width));
  PutLittleEndian32(record + 16, static_cast<uint32_t>(request.height));
  PutLittleEndian32(record + 24, request.bufferSize);
  PutLittleEndian32(record + 32, request.bufferAddress);
}

}  // namespace kelcast
