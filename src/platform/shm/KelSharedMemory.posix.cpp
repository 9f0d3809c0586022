/*
 * Backs a named memory object with a file descriptor that lives just long enough to size and map
 * it. Create and Open both turn the name into its mapped form, get a descriptor, hand it to MapFd
 * and wrap the resulting view with Adopt, so the object owns nothing but the mapping and the
 * destructor undoes just that.
 */
#include "platform/shm/KelSharedMemory.h"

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

// Maps the whole object and closes `fd`; false (logged) on failure.
bool MapFd(int fd, const std::string& posixName, void** data, size_t* mapped) {
  struct stat st {};
  // An object of zero bytes counts as a failure, because mmap rejects a length of 0.
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the object
  if (p == MAP_FAILED) {
    KEL_LOG(3) << "mmap of " << posixName << " failed: " << std::strerror(errno);
    return false;
  }
  *data = p;
  *mapped = size;
  return true;
}

}  // namespace

std::unique_ptr<KelSharedMemory> KelSharedMemory::Create(const std::string& name, size_t size) {
  if (size == 0) return nullptr;
  const std::string posixName = KelPosixName::Map(name);
  // Without O_EXCL an existing object is opened as it is, contents included; 0600 limits a new one
  // to the same user.
  const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    KEL_LOG(3) << "shm_open of " << posixName << " failed: " << std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // Grows but never shrinks: asking for 4096 bytes of an 8192-byte object keeps and maps all 8192.
  if (::fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    KEL_LOG(3) << "sizing " << posixName << " failed: " << std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  void* data = nullptr;
  size_t mapped = 0;
  // MapFd has closed fd on either result, so closing it here again could hit an unrelated
  // descriptor.
  if (!MapFd(fd, posixName, &data, &mapped)) return nullptr;
  return Adopt(posixName, data, mapped);
}

std::unique_ptr<KelSharedMemory> KelSharedMemory::Open(const std::string& name) {
  const std::string posixName = KelPosixName::Map(name);
  const int fd = ::shm_open(posixName.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  void* data = nullptr;
  size_t mapped = 0;
  if (!MapFd(fd, posixName, &data, &mapped)) return nullptr;
  return Adopt(posixName, data, mapped);
}

bool KelSharedMemory::Unlink(const std::string& name) {
  return ::shm_unlink(KelPosixName::Map(name).c_str()) == 0;
}

KelSharedMemory::~KelSharedMemory() {
  if (data_) ::munmap(data_, size_);
}

}  // namespace kelcast
