// Compares the queueing-delay trend with a threshold that adapts to the
// path's own jitter (it rises slowly toward large trends and falls fast
// toward small ones), so a noisy path is not read as congested and a clean
// one reacts early. Overuse needs the trend above the threshold for more
// than kOveruseMs and not falling.
//
// Pure logic, no clock of its own; one thread (the controller's lock).
#pragma once

namespace kelcast {

class CtcpOveruseDetector {
 public:
  enum class Usage { kNormal, kOveruse, kUnderuse };

  static constexpr double kInitialThreshold = 12.5;
  static constexpr double kMinThreshold = 6;
  static constexpr double kMaxThreshold = 600;
  static constexpr double kUp = 0.0087;    // per ms, toward a larger trend
  static constexpr double kDown = 0.039;   // per ms, toward a smaller trend
  static constexpr double kOveruseMs = 10;

  // One group: its trend, how much later it was sent than the one before (ms)
  // and its arrival time (ms).
  Usage Detect(double trend, int deltas, double sendDeltaMs, double arrivalMs);
  Usage State() const { return state_; }
  double Threshold() const { return threshold_; }
  void Reset() { *this = CtcpOveruseDetector(); }

 private:
  void Adapt(double trend, double arrivalMs);

  Usage state_ = Usage::kNormal;
  double threshold_ = kInitialThreshold;
  double lastAdaptMs_ = -1;
  double overuseMs_ = -1;
  int overuseCount_ = 0;
  double previousTrend_ = 0;
};

}  // namespace kelcast
