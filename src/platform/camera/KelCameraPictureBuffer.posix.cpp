/*
 * Creates the buffer as POSIX shared memory, maps it below 4 GiB and removes it again. Map cleans
 * up after its own failures, so Unmap only ever sees a complete buffer.
 */
#include "platform/camera/KelCameraPictureBuffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "frame/KelLog.h"
#include "platform/shm/KelPosixName.h"

namespace kelcast {

namespace {

constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// A shared mapping whose every address fits 32 bits, or null.
void* MapLow(int fd, size_t bytes) {
#ifdef MAP_32BIT
  // MAP_32BIT asks Linux on x86-64 for a low address; without it the system chooses freely, and
  // the check below decides.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd, 0);
#else
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
#endif
  if (p == MAP_FAILED) return nullptr;
  // An end of exactly 4 GiB passes, since the last byte is then at 0xFFFFFFFF.
  if (reinterpret_cast<uintptr_t>(p) + bytes > kFourGiB) {
    ::munmap(p, bytes);
    return nullptr;
  }
  return p;
}

}  // namespace

KelCameraPictureBuffer* KelCameraPictureBuffer::Map() {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  const std::string name = KelPosixName::Map(NameFor(pid));
  const size_t bytes = kHeaderBytes + kAreaBytes;
  // A name left by an earlier process with our identifier is stale.
  ::shm_unlink(name.c_str());
  // O_EXCL makes the call fail if the name has reappeared since the unlink, and 0600 limits access
  // to the same user.
  const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) {
    KEL_LOG(3) << "camera picture buffer " << name << ": shm_open failed: " << std::strerror(errno);
    return nullptr;
  }
  void* p = nullptr;
  // A new object has length zero and must be sized before its pages can be used.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) == 0) p = MapLow(fd, bytes);
  // Saved first because close may change errno. The mapping outlives the descriptor.
  const int error = errno;
  ::close(fd);
  if (!p) {
    KEL_LOG(3) << "camera picture buffer " << name
               << ": no mapping below 4 GiB: " << std::strerror(error);
    ::shm_unlink(name.c_str());
    return nullptr;
  }
  return new KelCameraPictureBuffer(name, pid, static_cast<uint8_t*>(p), bytes, nullptr);
}

void KelCameraPictureBuffer::Unmap() {
  ::munmap(base_, bytes_);
  ::shm_unlink(name_.c_str());
}

}  // namespace kelcast
