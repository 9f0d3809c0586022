// A stand-in for the PC's virtual camera driver, for tests and benchmarks.
//
// Listens on 127.0.0.1 (Listen(0) picks a free port, which the test puts in
// the "CameraDriverPort" setting), takes one connection at a time, reads the
// 64-byte handshake and answers it (accepting unless told otherwise), then
// opens the shared camera picture buffer of the process the handshake named
// and reads from its header where the picture area lies in that process.
// Requests are the test's: Request sends one picture request and waits for
// the reply, then reads the picture out of the buffer.
//
// Threads: its own accept thread; Request and the accessors from any one
// test thread. Shutdown shuts the sockets down and joins.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "byod/KelCameraDriverRecords.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class KelSharedMemory;

class VirtualCameraDriver {
 public:
  VirtualCameraDriver();
  ~VirtualCameraDriver();
  VirtualCameraDriver(const VirtualCameraDriver&) = delete;
  VirtualCameraDriver& operator=(const VirtualCameraDriver&) = delete;

  bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  void Shutdown();
  void SetAccepting(bool on) { accepting_.store(on); }

  // True once a PC has connected and handshaken (and its buffer is open).
  bool WaitForHandshake(int timeoutMs);
  uint32_t HandshakeType() const { return handshakeType_; }
  uint32_t ProcessId() const { return processId_; }
  // The handshake record as received.
  std::vector<uint8_t> HandshakeRecord() const;
  uint32_t AreaAddress() const { return areaAddress_; }
  uint32_t AreaBytes() const { return areaBytes_; }

  struct Reply {
    bool answered = false;
    uint32_t type = 0;
    uint32_t tagA = 0;
    uint32_t tagB = 0;
  };
  // Sends `request` and waits up to timeoutMs for the reply.
  Reply Request(const KelCameraDriverRecords::PictureRequest& request, int timeoutMs);
  // A request for width x height at the start of the picture area.
  Reply RequestPicture(int width, int height, int timeoutMs, uint32_t tag = 1);
  // `bytes` of the picture area from `offset`.
  std::vector<uint8_t> ReadArea(size_t offset, size_t bytes) const;
  // Fills the picture area with `value` (to see what a reply wrote).
  void FillArea(uint8_t value);

  // The bar number of a driver picture (RGB24, B G R, turned by 180 degrees),
  // or -1 when unreadable.
  static int ReadPattern(const std::vector<uint8_t>& rgb24, int width, int height);

 private:
  void Serve();

  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> accepting_{true};
  std::thread worker_;
  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable changed_;
  SOCKET client_ = INVALID_SOCKET;
  bool handshaken_ = false;
  uint32_t handshakeType_ = 0;
  uint32_t processId_ = 0;
  std::vector<uint8_t> handshake_;
  std::unique_ptr<KelSharedMemory> buffer_;
  uint32_t areaAddress_ = 0;
  uint32_t areaBytes_ = 0;
  size_t areaOffset_ = 0;
};

}  // namespace kelcast
