/*
 * Limits reading to a set bit rate: the reading loop asks Allowance how much it may read, reads at
 * most that, and reports the real amount to Consume.
 */
#include "tools/receiver/ReadThrottle.h"

#include <algorithm>
#include <cmath>

namespace kelcast {

void ReadThrottle::SetRateKbps(int kbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  kbps_ = std::max(kbps, 0);
  tokens_ = std::min(tokens_, Depth());
}

int ReadThrottle::RateKbps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return kbps_;
}

// At 1000 kbps this is 125 bytes per ms, so 2500 bytes; at 100 kbps the 250 bytes are raised to
// 512, or a grant could never gather.
double ReadThrottle::Depth() const {
  const double bytesPerMs = kbps_ * 1000.0 / 8 / 1000;
  return std::max(bytesPerMs * kBurstMs, static_cast<double>(kMinGrant));
}

size_t ReadThrottle::Allowance(int64_t nowUs, int* waitMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  *waitMs = 0;
  if (kbps_ <= 0) {
    lastUs_ = nowUs;
    return kUnlimited;
  }
  const double bytesPerUs = kbps_ * 1000.0 / 8 / 1e6;
  if (lastUs_ >= 0 && nowUs > lastUs_) tokens_ += static_cast<double>(nowUs - lastUs_) * bytesPerUs;
  lastUs_ = nowUs;
  tokens_ = std::min(tokens_, Depth());
  if (tokens_ >= static_cast<double>(kMinGrant)) return static_cast<size_t>(tokens_);
  const double missing = static_cast<double>(kMinGrant) - tokens_;
  *waitMs = std::max(1, static_cast<int>(std::ceil(missing / bytesPerUs / 1000)));
  return 0;
}

void ReadThrottle::Consume(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kbps_ > 0) tokens_ = std::max(tokens_ - static_cast<double>(bytes), 0.0);
}

}  // namespace kelcast
