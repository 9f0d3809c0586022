// A stand-in for the PC's virtual audio driver, for tests and benchmarks:
// listens on 127.0.0.1 (Listen(0) picks a free port, which the test puts in
// the "AudioDriverPort" setting), takes one connection at a time and records
// every byte it receives, with the arrival time of each receive.
//
// Threads: its own thread; accessors from any thread. Shutdown shuts the
// sockets down and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/WinSock.h"

namespace kelcast {

class VirtualAudioDriver {
 public:
  struct Arrival {
    std::chrono::steady_clock::time_point at;
    size_t bytes = 0;      // of this receive
    size_t total = 0;      // received so far, this one included
  };

  VirtualAudioDriver();
  ~VirtualAudioDriver();
  VirtualAudioDriver(const VirtualAudioDriver&) = delete;
  VirtualAudioDriver& operator=(const VirtualAudioDriver&) = delete;

  bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  void Shutdown();

  int Connections() const;
  bool Connected() const;
  std::vector<uint8_t> Bytes() const;
  std::vector<Arrival> Arrivals() const;
  bool WaitForBytes(size_t count, int timeoutMs) const;
  bool WaitForConnections(int count, int timeoutMs) const;
  // True once the current connection has been closed by the PC.
  bool WaitForClosed(int timeoutMs) const;

 private:
  void Serve();

  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
  mutable std::mutex mutex_;  // guards what follows
  mutable std::condition_variable changed_;
  SOCKET client_ = INVALID_SOCKET;
  int connections_ = 0;
  std::vector<uint8_t> bytes_;
  std::vector<Arrival> arrivals_;
};

}  // namespace kelcast
