/*
 * Maps named POSIX shared memory for reading and writing. Create and Open differ only in how they
 * get a descriptor; both pass it to MapFd, which takes ownership of it and closes it on every
 * path. The mapping lasts as long as the object, while the name stays until Unlink.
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

std::unique_ptr<KelSharedMemory> KelSharedMemory::MapFd(int fd, const std::string& posixName) {
  struct stat st {};
  // An object that another process has created but not yet sized has length 0, and mmap rejects
  // that, so it counts as not there yet.
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) {
    ::close(fd);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);  // the mapping keeps the object
  if (p == MAP_FAILED) {
    KEL_LOG(3) << "mmap of " << posixName << " failed: " << std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<KelSharedMemory>(
      new KelSharedMemory(posixName, static_cast<uint8_t*>(p), size));
}

std::unique_ptr<KelSharedMemory> KelSharedMemory::Create(const std::string& name, size_t size) {
  if (size == 0) return nullptr;
  const std::string posixName = KelPosixName::Map(name);
  const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    KEL_LOG(3) << "shm_open of " << posixName << " failed: " << std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 ||
      (static_cast<size_t>(st.st_size) < size && ::ftruncate(fd, static_cast<off_t>(size)) != 0)) {
    KEL_LOG(3) << "sizing " << posixName << " failed: " << std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  return MapFd(fd, posixName);
}

std::unique_ptr<KelSharedMemory> KelSharedMemory::Open(const std::string& name) {
  const std::string posixName = KelPosixName::Map(name);
  const int fd = ::shm_open(posixName.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  return MapFd(fd, posixName);
}

bool KelSharedMemory::Unlink(const std::string& name) {
  // Only the name goes: existing mappings keep working, and a later Create under this name makes a
  // separate object.
  return ::shm_unlink(KelPosixName::Map(name).c_str()) == 0;
}

KelSharedMemory::~KelSharedMemory() {
  if (data_) ::munmap(data_, size_);
}
