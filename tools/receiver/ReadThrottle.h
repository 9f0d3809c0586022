// A token bucket for the receiver emulator's reading: how many bytes a
// receive loop may take now, so that a test can make the receiving link slow
// down and recover while a stream runs. The bucket holds at most kBurstMs
// worth of bytes (at least kMinGrant), so reading follows the rate closely.
//
// Threads: SetRateKbps from any thread; Allowance and Consume from the one
// reading thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace kelcast {

class ReadThrottle {
 public:
  static constexpr int kBurstMs = 20;
  static constexpr size_t kMinGrant = 512;
  static constexpr size_t kUnlimited = static_cast<size_t>(-1);

  // 0 (or less) reads as fast as data comes; changes take effect at once.
  void SetRateKbps(int kbps);
  int RateKbps() const;
  // Bytes that may be read at nowUs (kUnlimited without a rate). 0 until at
  // least kMinGrant have gathered; then *waitMs is how long that takes.
  size_t Allowance(int64_t nowUs, int* waitMs);
  void Consume(size_t bytes);

 private:
  double Depth() const;  // caller holds mutex_

  mutable std::mutex mutex_;  // guards everything below
  int kbps_ = 0;
  double tokens_ = 0;
  int64_t lastUs_ = -1;
};

}  // namespace kelcast
