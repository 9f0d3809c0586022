// A named shared-memory object, real across processes: POSIX shm_open + mmap,
// or on Windows a paging-file mapping (CreateFileMappingW) named "Local\" +
// the mapped name. Create opens the object or makes it; Open only opens an
// existing one. The mapping covers the object's size at open time (on
// Windows rounded up to whole pages). Closing unmaps; Unlink removes the
// name (the memory lives on until the last mapping goes; on Windows the name
// goes with the last open object and Unlink does nothing). Not thread-safe: one
// owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kelcast {

class KelSharedMemory {
 public:
  // Null on failure (logged). A new object is zero-filled to `size`; an
  // existing smaller one is grown to it (on Windows, where a mapping cannot
  // grow, that is a failure).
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
  KelSharedMemory(std::string posixName, uint8_t* data, size_t size, void* handle)
      : posixName_(std::move(posixName)), data_(data), size_(size), handle_(handle) {}
  static std::unique_ptr<KelSharedMemory> Adopt(std::string posixName, void* data, size_t size,
                                                void* handle = nullptr) {
    return std::unique_ptr<KelSharedMemory>(
        new KelSharedMemory(std::move(posixName), static_cast<uint8_t*>(data), size, handle));
  }

  std::string posixName_;
  uint8_t* data_;
  size_t size_;
  void* handle_;  // Windows: the mapping's HANDLE, which keeps the name alive
};

}  // namespace kelcast
