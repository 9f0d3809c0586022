/*
 * Each Update appends one smoothed point to a sliding window and, once the window is full, refits
 * the slope; until then, or when no slope can be had, Trend keeps its last value.
 */
#include "congestion/CtcpTrendline.h"

#include <algorithm>

namespace kelcast {

void CtcpTrendline::Update(double sendDeltaMs, double arrivalDeltaMs, double arrivalMs) {
  if (firstArrivalMs_ < 0) firstArrivalMs_ = arrivalMs;
  deltas_ = std::min(deltas_ + 1, 1000);
  accumulated_ += arrivalDeltaMs - sendDeltaMs;
  smoothed_ = kSmoothing * smoothed_ + (1 - kSmoothing) * accumulated_;
  window_.push_back({arrivalMs - firstArrivalMs_, smoothed_});
  if (window_.size() > kWindow) window_.pop_front();
  if (window_.size() < kWindow) return;

  double meanX = 0, meanY = 0;
  for (const Point& p : window_) {
    meanX += p.x;
    meanY += p.y;
  }
  meanX /= static_cast<double>(window_.size());
  meanY /= static_cast<double>(window_.size());
  double num = 0, den = 0;
  for (const Point& p : window_) {
    num += (p.x - meanX) * (p.y - meanY);
    den += (p.x - meanX) * (p.x - meanX);
  }
  // All groups at one instant: no slope to be had, keep the last one.
  if (den <= 0) return;
  // A slope of 0.05 after 30 updates gives 0.05 x 30 x 4 = 6; from 60 updates on the factor stays
  // the same.
  trend_ = num / den * std::min(deltas_, kMaxDeltaCount) * kGain;
}

void CtcpTrendline::Reset() { *this = CtcpTrendline(); }

}  // namespace kelcast
