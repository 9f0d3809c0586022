// The queueing-delay trend of the congestion controller: a least-squares
// slope over the recent accumulated one-way delay variation of unit groups,
// as delay-based controllers estimate it. A positive trend means a queue is
// building on the path; zero means the path keeps up.
//
// Pure logic, no clock of its own; one thread (the controller's lock).
#pragma once

#include <cstddef>
#include <deque>

namespace kelcast {

class CtcpTrendline {
 public:
  static constexpr size_t kWindow = 20;        // groups in the regression
  static constexpr double kSmoothing = 0.9;    // of the accumulated delay
  static constexpr double kGain = 4.0;         // scales the slope to a trend
  static constexpr int kMaxDeltaCount = 60;    // the trend grows with confidence up to this

  // One group against the one before: how much later it was sent and arrived
  // (ms), and its arrival time (ms on the receiver's clock).
  void Update(double sendDeltaMs, double arrivalDeltaMs, double arrivalMs);
  // Slope x min(groups seen, kMaxDeltaCount) x kGain; 0 until the window fills.
  double Trend() const { return trend_; }
  int Deltas() const { return deltas_; }
  void Reset();

 private:
  struct Point {
    double x;  // arrival ms since the first group
    double y;  // smoothed accumulated delay ms
  };
  std::deque<Point> window_;
  double firstArrivalMs_ = -1;
  double accumulated_ = 0;
  double smoothed_ = 0;
  double trend_ = 0;
  int deltas_ = 0;
};

}  // namespace kelcast
