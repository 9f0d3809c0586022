// A TCP proxy on 127.0.0.1 for tests of a network that fails: every
// connection it accepts is joined to a new connection to the target port, and
// a test can stall the traffic (nothing is read on either side, so the
// sender's socket fills and stops accepting bytes) or reset connections
// (abortive closes on both sides, as a receiver that vanishes gives).
//
// Its sockets take small buffers, so a stall is felt after a few kilobytes.
// One thread forwards for every connection (one poll over all of them, woken
// by a wake-up socket for commands); every operation may be called from any thread, and
// the destructor stops and joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class TcpFaultProxy {
 public:
  explicit TcpFaultProxy(uint16_t targetPort);
  ~TcpFaultProxy();
  TcpFaultProxy(const TcpFaultProxy&) = delete;
  TcpFaultProxy& operator=(const TcpFaultProxy&) = delete;

  // Listens on a free port and starts forwarding; false when it cannot.
  bool Start();
  uint16_t Port() const { return port_; }

  // While stalled nothing is read from either side; queued bytes stay queued.
  void SetStalled(bool on);
  // Resets every open connection on both sides.
  void ResetAll();
  // Connections accepted so far, and those open now.
  int Accepted() const { return accepted_.load(); }
  int Open() const { return open_.load(); }

 private:
  struct Pair {
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
    std::vector<uint8_t> toServer;  // read from the client, not yet written
    std::vector<uint8_t> toClient;
  };
  void Loop();
  void Wake();
  void Accept();
  // Moves bytes from `from` into `queue` and from `queue` to `to`; false
  // when the pair is finished.
  static bool Read(SOCKET from, std::vector<uint8_t>& queue);
  static bool Write(SOCKET to, std::vector<uint8_t>& queue);
  static void Close(Pair& pair, bool reset);

  const uint16_t target_;
  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  SocketWakeup wake_;
  std::thread thread_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stalled_{false};
  std::atomic<bool> resetRequested_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::vector<Pair> pairs_;  // forwarding thread only
};

}  // namespace kelcast
