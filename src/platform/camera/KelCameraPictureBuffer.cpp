#include "platform/camera/KelCameraPictureBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "platform/shm/KelPosixName.h"

namespace {
std::mutex g_mutex;
std::weak_ptr<KelCameraPictureBuffer> g_buffer;  // guarded by g_mutex

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// A shared mapping whose every address fits 32 bits, or null.
void* MapLow(int fd, size_t bytes) {
#ifdef MAP_32BIT
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd, 0);
#else
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
#endif
  if (p == MAP_FAILED) return nullptr;
  if (reinterpret_cast<uintptr_t>(p) + bytes > kFourGiB) {
    ::munmap(p, bytes);
    return nullptr;
  }
  return p;
}
}  // namespace

std::string KelCameraPictureBuffer::NameFor(uint32_t pid) {
  return "KelVirtualCameraPicture_" + std::to_string(pid);
}

std::shared_ptr<KelCameraPictureBuffer> KelCameraPictureBuffer::Acquire() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (auto existing = g_buffer.lock()) return existing;
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const std::string name = KelPosixName::Map(NameFor(pid));
  const size_t bytes = kHeaderBytes + kAreaBytes;
  // A name left by an earlier process with our identifier is stale.
  ::shm_unlink(name.c_str());
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    KEL_LOG(3) << "camera picture buffer " << name << ": shm_open failed: " << std::strerror(errno);
    return nullptr;
  }
  void* p = nullptr;
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) p = MapLow(fd, bytes);
  const int error = errno;
  ::close(fd);
  if (!p) {
    KEL_LOG(3) << "camera picture buffer " << name
               << ": no mapping below 4 GiB: " << std::strerror(error);
    ::shm_unlink(name.c_str());
    return nullptr;
  }
  std::shared_ptr<KelCameraPictureBuffer> buffer(
      new KelCameraPictureBuffer(name, static_cast<uint8_t*>(p), bytes));
  g_buffer = buffer;
  return buffer;
}

KelCameraPictureBuffer::KelCameraPictureBuffer(std::string name, uint8_t* base, size_t bytes)
    : name_(std::move(name)),
      base_(base),
      bytes_(bytes),
      areaAddress_(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(base) + kHeaderBytes)) {
  ByteOrder::PutLittleEndian32(base_ + 0, kMagic);
  ByteOrder::PutLittleEndian32(base_ + 4, static_cast<uint32_t>(kHeaderBytes));
  ByteOrder::PutLittleEndian32(base_ + 8, static_cast<uint32_t>(kAreaBytes));
  ByteOrder::PutLittleEndian32(base_ + 12, areaAddress_);
  ByteOrder::PutLittleEndian32(base_ + 16, static_cast<uint32_t>(::getpid()));
}

KelCameraPictureBuffer::~KelCameraPictureBuffer() {
  ::munmap(base_, bytes_);
  ::shm_unlink(name_.c_str());
}

uint8_t* KelCameraPictureBuffer::Resolve(uint32_t address, uint32_t size) const {
  if (size == 0 || address < areaAddress_) return nullptr;
  const uint64_t offset = uint64_t{address} - areaAddress_;
  if (offset > kAreaBytes || uint64_t{size} > kAreaBytes - offset) return nullptr;
  return base_ + kHeaderBytes + offset;
}

long KelCameraPictureBuffer::Write(uint32_t address, uint32_t size, const uint8_t* frame,
                                   size_t frameBytes) const {
  uint8_t* at = Resolve(address, size);
  if (!at) return -1;
  const size_t n = size < frameBytes ? size : frameBytes;
  if (n > 0) std::memcpy(at, frame, n);
  return static_cast<long>(n);
}
