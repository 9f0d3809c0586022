// The shared picture buffer through which the virtual camera driver takes
// its pictures from this process.
//
// The driver's picture requests name an address inside this process and a
// size (32-bit fields). Writing wherever a local peer says would let any
// program on the machine write into our memory, so pictures are written only
// into this buffer, and only after the whole named range has been found
// inside its picture area (Resolve).
//
// It is named shared memory, "KelVirtualCameraPicture_<pid>" (mapped to a
// POSIX name by KelPosixName; on Windows a paging-file mapping named
// "Local\" + that name), mapped in this process below 4 GiB so that every
// address in it fits the requests' 32-bit field (trivially so in a 32-bit
// process). A driver opens it by
// the process identifier the handshake tells it and learns from the header
// where the picture area lies in this process:
//
//   offset  size  field (32-bit little-endian)
//   0       4     kMagic ("KCPB" in memory)
//   4       4     header bytes (kHeaderBytes): the picture area follows it
//   8       4     picture area bytes
//   12      4     address of the picture area in this process
//   16      4     this process's identifier
//
// One buffer per process (Acquire); it is unmapped and its name removed when
// the last holder lets go. A name that already exists is stale on POSIX
// (removed and made anew) but, on Windows, held by a live process, which
// could read the pictures: Acquire then refuses. Resolve and the accessors may be called from any
// thread; writing into the area is the holders' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kelcast {

class KelCameraPictureBuffer {
 public:
  static constexpr uint32_t kMagic = 0x4250434B;  // 'K' 'C' 'P' 'B'
  static constexpr size_t kHeaderBytes = 64;
  // Room for the largest picture a driver may ask for: 3840 x 2160, 24 bits.
  static constexpr size_t kAreaBytes = 3840u * 2160u * 3u;

  // The process's buffer, made on first use; null when it cannot be made
  // (logged), for example where no mapping below 4 GiB is available.
  static std::shared_ptr<KelCameraPictureBuffer> Acquire();
  // The name a driver opens for the process `pid` (before KelPosixName).
  static std::string NameFor(uint32_t pid);

  ~KelCameraPictureBuffer();
  KelCameraPictureBuffer(const KelCameraPictureBuffer&) = delete;
  KelCameraPictureBuffer& operator=(const KelCameraPictureBuffer&) = delete;

  uint32_t AreaAddress() const { return areaAddress_; }
  // The process identifier the buffer is named after (and that its header holds).
  uint32_t ProcessId() const { return pid_; }
  size_t AreaBytes() const { return kAreaBytes; }
  // Where [address, address + size) lies wholly inside the picture area:
  // the pointer to write at; null otherwise (also for size 0).
  uint8_t* Resolve(uint32_t address, uint32_t size) const;
  // Copies min(size, frameBytes) bytes of `frame` to `address` when the
  // whole range [address, address + size) lies inside the picture area.
  // The bytes copied, or -1 when refused (nothing is written).
  long Write(uint32_t address, uint32_t size, const uint8_t* frame, size_t frameBytes) const;

 private:
  KelCameraPictureBuffer(std::string name, uint32_t pid, uint8_t* base, size_t bytes,
                         void* mapping);
  // The system's part (KelCameraPictureBuffer.posix.cpp / .win32.cpp): maps
  // this process's buffer; null when it cannot (logged).
  static KelCameraPictureBuffer* Map();
  // Unmaps it and lets its name go.
  void Unmap();

  std::string name_;  // the POSIX name, unlinked with the buffer
  uint32_t pid_;
  uint8_t* base_;
  size_t bytes_;
  void* mapping_;  // Windows: the mapping's HANDLE, which keeps the name alive
  uint32_t areaAddress_;
};

}  // namespace kelcast
