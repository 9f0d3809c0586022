// The congestion controller's estimate and decisions, as pure logic over
// what it is told: when each video unit was sent and how big it was, when the
// receiver says it arrived, and the time of each decision. It has no clock,
// no socket and no thread, so a test drives it with synthetic series.
//
// Rates are in the controller's units, those of StartCtcp and the limits:
// a rate r makes the encoder aim at r / 8 kbit/s, so one unit is 125 bit/s.
//
// From the units it estimates the receive rate (bytes that arrived in the
// last kRateWindowUs of arrivals), the queueing delay (one-way delay above
// its minimum of the last kBaseWindowUs; the two clocks need not agree) and
// the delay trend of CtcpTrendline judged by CtcpOveruseDetector. Decide
// turns that into a rate, AIMD style:
//   overuse (trend, a queue above kMaxQueueMs, or a unit unanswered for
//   kStallUs): down at once to the receive rate x a factor between 0.5 and
//   0.85, lower the longer the queue, so that the queue drains;
//   normal for kIncreaseAfterUs: up by kIncreaseStep, no higher than 1.5 x
//   the receive rate (an encoder that does not use its rate gets no more);
//   underuse (the queue is draining): hold.
// The rate changes at most once per kMinIntervalUs (every change rebuilds the
// encoder) and always stays within the limits.
//
// Not thread-safe: the controller calls it under its lock.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "congestion/CtcpOveruseDetector.h"
#include "congestion/CtcpTrendline.h"

namespace kelcast {

class CtcpRateEstimator {
 public:
  static constexpr int64_t kMinIntervalUs = 1000000;
  static constexpr int64_t kIncreaseAfterUs = 1000000;
  static constexpr int64_t kRateWindowUs = 500000;
  static constexpr int64_t kBaseWindowUs = 10000000;
  static constexpr int64_t kStallUs = 1000000;
  static constexpr int64_t kBurstUs = 5000;
  static constexpr double kMaxQueueMs = 250;
  static constexpr double kIncreaseStep = 1.08;
  static constexpr double kDecrease = 0.85;
  static constexpr double kMinDecrease = 0.5;
  static constexpr size_t kMaxSent = 4096;
  static constexpr double kBitsPerUnit = 125;

  struct Estimate {
    int rate = 0;          // what the estimator wants now
    int proposed = 0;      // what it last proposed (or started at)
    int upper = 0;
    int lower = 0;
    int receiveRate = 0;   // units; 0 before any arrival
    double queueDelayMs = 0;
    double trend = 0;
    double threshold = 0;
    CtcpOveruseDetector::Usage usage = CtcpOveruseDetector::Usage::kNormal;
    const char* decision = "idle";
    uint64_t proposals = 0;
    uint64_t arrivals = 0;     // units matched to a send
    uint64_t unmatched = 0;    // arrivals of unknown, repeated or older units
  };

  // Starts (again) at `startRate`, clamped to the limits once they are known.
  void Start(int startRate, int64_t nowUs);
  void Stop();
  bool Started() const { return started_; }
  // Ignored (false) unless 0 < lower <= upper.
  bool SetLimits(int upper, int lower);
  // A sequence number that does not follow the last one starts a new stream:
  // what was measured on the old one is dropped, the rate is kept.
  void OnSent(uint32_t sequence, int bytes, int64_t sendUs);
  // The receiver's time (its own clock) for a unit; nowUs is ours.
  void OnArrival(uint32_t sequence, int64_t arrivalUs, int64_t nowUs);
  // A decision: the rate to propose now, or 0 for none.
  int Decide(int64_t nowUs);
  // Forgets sends, arrivals and the trend (a new connection); keeps the rate.
  void ResetMeasurements();

  Estimate Current() const;
  // "rate: R ,recv: X ,delay: Q ,trend: T ,threshold: H ,decision: D"
  std::string LogText() const;

 private:
  struct Sent {
    uint32_t sequence;
    int bytes;
    int64_t sendUs;
    bool acked;
  };
  struct Group {
    int64_t firstSendUs = 0;
    int64_t lastSendUs = 0;
    int64_t lastArrivalUs = 0;
  };
  struct Sample {
    int64_t atUs;
    int64_t value;
  };

  Sent* Find(uint32_t sequence);
  void AddToGroup(const Sent& unit, int64_t arrivalUs);
  void CompareGroups(const Group& previous, const Group& current);
  bool Stalled(int64_t nowUs) const;
  int Clamp(double rate) const;
  void Decrease();

  bool started_ = false;
  int rate_ = 0;
  int proposed_ = 0;
  int upper_ = 0;
  int lower_ = 0;
  const char* decision_ = "idle";
  uint64_t proposals_ = 0;
  int64_t lastChangeUs_ = 0;
  int64_t normalSinceUs_ = -1;

  std::deque<Sent> sent_;  // oldest first, at most kMaxSent
  bool haveLastArrival_ = false;
  uint32_t lastArrivalSequence_ = 0;
  int64_t lastFeedbackUs_ = -1;   // our clock
  uint64_t arrivals_ = 0;
  uint64_t unmatched_ = 0;
  bool haveGroup_ = false;
  bool havePreviousGroup_ = false;
  Group group_;
  Group previousGroup_;
  std::deque<Sample> received_;    // arrival time, bytes; last kRateWindowUs
  int64_t receivedBytes_ = 0;
  std::deque<Sample> minDelay_;    // send time, one-way delay; increasing values
  int64_t lastDelayUs_ = 0;
  CtcpTrendline trendline_;
  CtcpOveruseDetector detector_;
};

}  // namespace kelcast
