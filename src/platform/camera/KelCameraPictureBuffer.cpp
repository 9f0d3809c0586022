/*
 * Keeps one shared picture buffer per process and checks each write into it. Acquire hands out the
 * living buffer or maps a new one, the constructor fills in the header, and Write copies only
 * where Resolve has accepted the range.
 */
#include "platform/camera/KelCameraPictureBuffer.h"

#include <cstring>
#include <mutex>

#include "frame/ByteOrder.h"

namespace kelcast {

namespace {
std::mutex g_mutex;
// Weak, so that this global does not keep the buffer mapped once its last holder has gone.
std::weak_ptr<KelCameraPictureBuffer> g_buffer;  // guarded by g_mutex
}  // namespace

std::string KelCameraPictureBuffer::NameFor(uint32_t pid) {
  return "KelVirtualCameraPicture_" + std::to_string(pid);
}

std::shared_ptr<KelCameraPictureBuffer> KelCameraPictureBuffer::Acquire() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto existing = g_buffer.lock()) return existing;
  // Map may return null. Nothing is remembered then, and the next Acquire tries again.
  std::shared_ptr<KelCameraPictureBuffer> buffer(Map());
  g_buffer = buffer;
  return buffer;
}

KelCameraPictureBuffer::KelCameraPictureBuffer(std::string name, uint32_t pid, uint8_t* base,
                                               size_t bytes, void* mapping)
    : name_(std::move(name)),
      pid_(pid),
      base_(base),
      bytes_(bytes),
      mapping_(mapping),
      areaAddress_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) + kHeaderBytes)) {
  ByteOrder::PutLittleEndian32(base_ + 0, kMagic);
  ByteOrder::PutLittleEndian32(base_ + 4, static_cast<uint32_t>(kHeaderBytes));
  ByteOrder::PutLittleEndian32(base_ + 8, static_cast<uint32_t>(kAreaBytes));
  ByteOrder::PutLittleEndian32(base_ + 12, areaAddress_);
  ByteOrder::PutLittleEndian32(base_ + 16, pid_);
}

KelCameraPictureBuffer::~KelCameraPictureBuffer() { Unmap(); }

uint8_t* KelCameraPictureBuffer::Resolve(uint32_t address, uint32_t size) const {
  if (size == 0 || address < areaAddress_) return nullptr;
  const uint64_t offset = uint64_t{address} - areaAddress_;
  // Subtracting from the area size avoids an overflowing sum. The area is 24,883,200 bytes: at
  // offset 24,883,100 a size of 100 fits and 101 is refused.
  if (offset > kAreaBytes || uint64_t{size} > kAreaBytes - offset) return nullptr;
  return base_ + kHeaderBytes + offset;
}

long KelCameraPictureBuffer::Write(uint32_t address, uint32_t size, const uint8_t* frame,
                                   size_t frameBytes) const {
  uint8_t* at = Resolve(address, size);
  if (!at) return -1;
  // A short frame leaves the rest of the range as it was: size 1000 with 600 frame bytes copies
  // 600.
  const size_t n = size < frameBytes ? size : frameBytes;
  if (n > 0) std::memcpy(at, frame, n);
  return static_cast<long>(n);
}

}  // namespace kelcast
