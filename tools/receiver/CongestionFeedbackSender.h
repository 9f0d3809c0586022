// The receiver's congestion-control port, for tests and the demo: accepts the
// controller's connection and every kBatchMs sends what arrived since the
// last batch: each video unit's sequence number and arrival time on this
// side's steady clock (CtcpFeedback). Arrivals while no connection is open
// are dropped; at most kMaxPending wait for a batch (the oldest go first).
// A new connection replaces the current one.
//
// Threads: Listen starts its own accept/send thread; OnArrival, SendRaw and
// the accessors may be called from any thread. Shutdown stops and joins it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "congestion/CtcpFeedback.h"
#include "frame/Thread.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class CongestionFeedbackSender : public Thread {
 public:
  static constexpr int kBatchMs = 50;
  static constexpr size_t kMaxPending = 4096;

  CongestionFeedbackSender() = default;
  ~CongestionFeedbackSender() override;

  // Listens on 127.0.0.1:port (0 = any free port) and starts the thread.
  bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  void Shutdown();

  // A unit complete now (or at arrivalUs, steady clock microseconds).
  void OnArrival(uint32_t sequence);
  void OnArrivalAt(uint32_t sequence, int64_t arrivalUs);
  // Writes `bytes` on the open connection as they are; false when none is open.
  bool SendRaw(const std::vector<uint8_t>& bytes);

  int Connections() const;
  uint64_t EntriesSent() const;
  uint64_t BatchesSent() const;
  bool WaitForConnections(int count, int timeoutMs) const;

  static int64_t NowUs();

 protected:
  void WorkingFunc() override;

 private:
  bool SendAllLocked(const uint8_t* data, size_t size);  // caller holds mutex_
  void Flush();
  void CloseClient();

  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  SOCKET client_ = INVALID_SOCKET;  // closed only by the worker
  std::deque<CtcpFeedback::Entry> pending_;  // at most kMaxPending
  int connections_ = 0;
  uint64_t entriesSent_ = 0;
  uint64_t batchesSent_ = 0;
};

}  // namespace kelcast
