// What the local drivers' peers send: camera picture requests (64-byte
// records) answered into the shared picture buffer, and audio format
// records read back. Whatever the bytes, a picture is written only inside
// the buffer's picture area, its header stays untouched, and nothing crashes.
//
// Input: the first byte picks the parser; the rest are records back to back.
// Camera request addresses are taken relative to the picture area, so both
// ranges inside it and ranges leaving it come often.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <glog/logging.h>

#include "byod/KelAudioFormatRecord.h"
#include "byod/KelCameraDriverRecords.h"
#include "platform/camera/KelCameraPictureBuffer.h"

using namespace kelcast;

namespace {
constexpr size_t kInputCap = 64 * 64;  // at most 64 records per input
constexpr size_t kFrameBytes = 64 * 1024;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = 3;  // refusals are expected; keep the output quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kInputCap + 1) return 0;
  const bool camera = (data[0] & 1) == 0;
  ++data;
  --size;
  if (!camera) {
    KelAudioFormatRecord::Values v;
    if (KelAudioFormatRecord::Parse(data, static_cast<int>(size), &v)) {
      uint8_t again[KelAudioFormatRecord::kBytes];
      KelAudioFormatRecord::Build(v.format0, v.format1, v.format2, again);
      if (std::memcmp(again, data, sizeof again) != 0) std::abort();
    }
    return 0;
  }
  static const auto buffer = KelCameraPictureBuffer::Acquire();
  if (!buffer) std::abort();
  static const std::vector<uint8_t> frame(kFrameBytes, 0x5A);
  const uint8_t* area = buffer->Resolve(buffer->AreaAddress(), 1);
  uint8_t header[KelCameraPictureBuffer::kHeaderBytes];
  std::memcpy(header, area - sizeof header, sizeof header);
  for (size_t at = 0; at + KelCameraDriverRecords::kRecordBytes <= size;
       at += KelCameraDriverRecords::kRecordBytes) {
    KelCameraDriverRecords::PictureRequest r = KelCameraDriverRecords::ParseRequest(data + at);
    r.bufferAddress += buffer->AreaAddress();  // wraps like the 32-bit field
    if (!KelCameraDriverRecords::SizeUsable(r, buffer->AreaBytes())) continue;
    uint8_t* to = buffer->Resolve(r.bufferAddress, r.bufferSize);
    const long written = buffer->Write(r.bufferAddress, r.bufferSize, frame.data(), frame.size());
    if ((written < 0) != (to == nullptr)) std::abort();
    if (written < 0) continue;
    if (to < area || to + written > area + buffer->AreaBytes()) std::abort();
    uint8_t reply[KelCameraDriverRecords::kRecordBytes];
    KelCameraDriverRecords::BuildReply(r, reply);
  }
  if (std::memcmp(header, area - sizeof header, sizeof header) != 0) std::abort();
  return 0;
}
