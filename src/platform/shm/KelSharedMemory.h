// A named shared-memory object (POSIX shm_open + mmap), real across
// processes. Create opens the object or makes it; Open only opens an
// existing one. The mapping covers the object's size at open time.
// Closing unmaps; Unlink removes the name (the memory lives on until the
// last mapping goes). Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class KelSharedMemory {
 public:
  // Null on failure (logged). A new object is zero-filled to `size`; an
  // existing smaller one is grown to it.
  static std::unique_ptr<KelSharedMemory> Create(const std::string& name, size_t size);
  // Null when the object does not exist (no log line: callers decide).
  static std::unique_ptr<KelSharedMemory> Open(const std::string& name);
  static bool Unlink(const std::string& name);

  ~KelSharedMemory();
  KelSharedMemory(const KelSharedMemory&) = delete;
  KelSharedMemory& operator=(const KelSharedMemory&) = delete;

  uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  const std::string& PosixName() const { return posixName_; }

 private:
  KelSharedMemory(std::string posixName, uint8_t* data, size_t size)
      : posixName_(std::move(posixName)), data_(data), size_(size) {}
  static std::unique_ptr<KelSharedMemory> MapFd(int fd, const std::string& posixName);

  std::string posixName_;
  uint8_t* data_;
  size_t size_;
};
