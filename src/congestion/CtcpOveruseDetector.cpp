#include "congestion/CtcpOveruseDetector.h"

#include <algorithm>
#include <cmath>

namespace kelcast {

CtcpOveruseDetector::Usage CtcpOveruseDetector::Detect(double trend, int deltas,
                                                       double sendDeltaMs, double arrivalMs) {
  if (deltas < 2) return state_;
  if (trend > threshold_) {
    overuseMs_ = overuseMs_ < 0 ? sendDeltaMs / 2 : overuseMs_ + sendDeltaMs;
    ++overuseCount_;
    if (overuseMs_ > kOveruseMs && overuseCount_ > 1 && trend >= previousTrend_) {
      overuseMs_ = 0;
      overuseCount_ = 0;
      state_ = Usage::kOveruse;
    }
  } else if (trend < -threshold_) {
    overuseMs_ = -1;
    overuseCount_ = 0;
    state_ = Usage::kUnderuse;
  } else {
    overuseMs_ = -1;
    overuseCount_ = 0;
    state_ = Usage::kNormal;
  }
  previousTrend_ = trend;
  Adapt(trend, arrivalMs);
  return state_;
}

void CtcpOveruseDetector::Adapt(double trend, double arrivalMs) {
  if (lastAdaptMs_ < 0) lastAdaptMs_ = arrivalMs;
  const double magnitude = std::fabs(trend);
  // A spike far above the threshold is a single event (a key frame, a
  // stall), not the path's jitter: it must not drag the threshold up.
  if (magnitude > threshold_ + 15) {
    lastAdaptMs_ = arrivalMs;
    return;
  }
  const double k = magnitude < threshold_ ? kDown : kUp;
  const double dt = std::min(std::max(arrivalMs - lastAdaptMs_, 0.0), 100.0);
  threshold_ += k * (magnitude - threshold_) * dt;
  threshold_ = std::min(std::max(threshold_, kMinThreshold), kMaxThreshold);
  lastAdaptMs_ = arrivalMs;
}

}  // namespace kelcast
