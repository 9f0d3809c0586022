/*
 * Matches arrival reports to recorded sends and turns them into a rate that is returned only when
 * it changes. OnSent must record a unit before OnArrival can match it; each match feeds the
 * receive window, the delay minimum and the groups, and closed groups drive the trendline and then
 * the detector. Decide reads the result through Current, moves rate_ and returns it when it
 * differs from proposed_. Send times and nowUs are subtracted from each other, so they must share
 * one clock.
 */
#include "congestion/CtcpRateEstimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kelcast {

namespace {

const char* UsageName(CtcpOveruseDetector::Usage usage) {
  switch (usage) {
    case CtcpOveruseDetector::Usage::kNormal:
      return "normal";
    case CtcpOveruseDetector::Usage::kOveruse:
      return "overuse";
    case CtcpOveruseDetector::Usage::kUnderuse:
      return "underuse";
  }
  return "?";
}

// Sequence numbers wrap: a comes after b when the distance forward is small.
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

}  // namespace

// The start rate counts as already proposed, so Decide returns a value only once rate_ moves away
// from it. Measurements are left as they are; Stop clears them.
void CtcpRateEstimator::Start(int startRate, int64_t nowUs) {
  started_ = true;
  rate_ = Clamp(startRate);
  proposed_ = rate_;
  decision_ = "start";
  // The first decision may come at once: the start says nothing of the path.
  lastChangeUs_ = nowUs - kMinIntervalUs;
  normalSinceUs_ = -1;
}

void CtcpRateEstimator::Stop() {
  started_ = false;
  decision_ = "idle";
  ResetMeasurements();
}

bool CtcpRateEstimator::SetLimits(int upper, int lower) {
  if (lower <= 0 || upper < lower) return false;
  upper_ = upper;
  lower_ = lower;
  if (started_ && Clamp(rate_) != rate_) {
    rate_ = Clamp(rate_);
    decision_ = "limit";
  }
  return true;
}

// A limit of 0 is one not yet set and does not bind. The result is at least 1, so a 0 from Decide
// can only mean no proposal.
int CtcpRateEstimator::Clamp(double rate) const {
  if (upper_ > 0) rate = std::min(rate, static_cast<double>(upper_));
  if (lower_ > 0) rate = std::max(rate, static_cast<double>(lower_));
  return static_cast<int>(std::max(rate, 1.0));
}

// The totals arrivals_ and unmatched_ survive. With lastFeedbackUs_ at -1, Stalled stays false
// until a unit sent from here on is answered.
void CtcpRateEstimator::ResetMeasurements() {
  sent_.clear();
  haveLastArrival_ = false;
  lastFeedbackUs_ = -1;
  haveGroup_ = false;
  havePreviousGroup_ = false;
  received_.clear();
  receivedBytes_ = 0;
  minDelay_.clear();
  lastDelayUs_ = 0;
  trendline_.Reset();
  detector_.Reset();
  normalSinceUs_ = -1;
}

void CtcpRateEstimator::OnSent(uint32_t sequence, int bytes, int64_t sendUs) {
  if (!sent_.empty() && !After(sequence, sent_.back().sequence)) ResetMeasurements();
  if (sent_.size() >= kMaxSent) sent_.pop_front();
  sent_.push_back({sequence, std::max(bytes, 0), sendUs, false});
}

// OnSent keeps sent_ in sequence order across a wrap, so a binary search by distance from the
// oldest unit works: with the oldest at 0xFFFFFFFE, sequence 1 lies at distance 3. A number before
// the oldest gets a huge distance and is not found.
CtcpRateEstimator::Sent* CtcpRateEstimator::Find(uint32_t sequence) {
  if (sent_.empty()) return nullptr;
  const uint32_t first = sent_.front().sequence;
  auto it = std::lower_bound(sent_.begin(), sent_.end(), sequence,
                             [first](const Sent& s, uint32_t seq) {
                               return s.sequence - first < seq - first;
                             });
  if (it == sent_.end() || it->sequence != sequence) return nullptr;
  return &*it;
}

void CtcpRateEstimator::OnArrival(uint32_t sequence, int64_t arrivalUs, int64_t nowUs) {
  Sent* unit = Find(sequence);
  const bool stale = haveLastArrival_ && !After(sequence, lastArrivalSequence_);
  if (!unit || unit->acked || stale) {
    ++unmatched_;
    return;
  }
  unit->acked = true;
  haveLastArrival_ = true;
  lastArrivalSequence_ = sequence;
  lastFeedbackUs_ = nowUs;
  ++arrivals_;

  received_.push_back({arrivalUs, unit->bytes});
  receivedBytes_ += unit->bytes;
  while (received_.size() > 1 && received_.front().atUs <= arrivalUs - kRateWindowUs) {
    receivedBytes_ -= received_.front().value;
    received_.pop_front();
  }

  lastDelayUs_ = arrivalUs - unit->sendUs;
  while (!minDelay_.empty() && minDelay_.back().value >= lastDelayUs_) minDelay_.pop_back();
  // Values rise from front to back, so the front is the window's minimum. Delays of 40, 30 and 35
  // ms leave 30 and 35, a queueing delay of 5 ms. A fixed offset between the clocks is in both
  // values and cancels.
  minDelay_.push_back({unit->sendUs, lastDelayUs_});
  while (minDelay_.front().atUs < unit->sendUs - kBaseWindowUs) minDelay_.pop_front();

  AddToGroup(*unit, arrivalUs);
}

void CtcpRateEstimator::AddToGroup(const Sent& unit, int64_t arrivalUs) {
  if (haveGroup_) {
    const int64_t sendDelta = unit.sendUs - group_.lastSendUs;
    const int64_t arrivalDelta = arrivalUs - group_.lastArrivalUs;
    // Units sent together, or that caught up with the one before in a queue,
    // are one group: their spacing says nothing about the path.
    const bool sentTogether = unit.sendUs - group_.firstSendUs <= kBurstUs;
    // A unit sent 20 ms after the last one but arriving 2 ms after it has caught up and joins the
    // group.
    const bool burst = arrivalDelta <= kBurstUs && arrivalDelta - sendDelta < 0;
    if (sentTogether || burst) {
      group_.lastSendUs = unit.sendUs;
      group_.lastArrivalUs = std::max(group_.lastArrivalUs, arrivalUs);
      return;
    }
    // A group's last times are final only when the next one opens, so the first comparison happens
    // at the third group.
    if (havePreviousGroup_) CompareGroups(previousGroup_, group_);
    previousGroup_ = group_;
    havePreviousGroup_ = true;
  }
  group_ = {unit.sendUs, unit.sendUs, arrivalUs};
  haveGroup_ = true;
}

void CtcpRateEstimator::CompareGroups(const Group& previous, const Group& current) {
  const double sendDeltaMs = static_cast<double>(current.lastSendUs - previous.lastSendUs) / 1000;
  const double arrivalDeltaMs =
      static_cast<double>(current.lastArrivalUs - previous.lastArrivalUs) / 1000;
  if (arrivalDeltaMs < 0 || sendDeltaMs < 0) return;  // the receiver's clock jumped
  const double arrivalMs = static_cast<double>(current.lastArrivalUs) / 1000;
  trendline_.Update(sendDeltaMs, arrivalDeltaMs, arrivalMs);
  detector_.Detect(trendline_.Trend(), trendline_.Deltas(), sendDeltaMs, arrivalMs);
}

bool CtcpRateEstimator::Stalled(int64_t nowUs) const {
  // Only once the receiver has answered: silence before that is no sign.
  if (arrivals_ == 0 || lastFeedbackUs_ < 0) return false;
  // The oldest unit sent after the last one answered.
  for (const Sent& s : sent_)
    if (After(s.sequence, lastArrivalSequence_)) return nowUs - s.sendUs > kStallUs;
  return false;
}

CtcpRateEstimator::Estimate CtcpRateEstimator::Current() const {
  Estimate e;
  e.rate = rate_;
  e.proposed = proposed_;
  e.upper = upper_;
  e.lower = lower_;
  if (received_.size() >= 2) {
    // At least 100 ms, so that units arriving almost together do not show an enormous rate.
    const int64_t span = std::max<int64_t>(received_.back().atUs - received_.front().atUs,
                                           kRateWindowUs / 5);
    // The first unit of the window opened it; its bytes came before.
    const double bytes = static_cast<double>(receivedBytes_ - received_.front().value);
    // 50,000 bytes over 400 ms are 1,000,000 bit/s, or 8000 units.
    const double rate = bytes * 8 * 1e6 / static_cast<double>(span) / kBitsPerUnit;
    e.receiveRate = static_cast<int>(std::min(rate, 1e9));
  }
  if (!minDelay_.empty())
    // In double: a peer's arrival times may be anywhere in the 64-bit range.
    e.queueDelayMs =
        (static_cast<double>(lastDelayUs_) - static_cast<double>(minDelay_.front().value)) / 1000;
  e.trend = trendline_.Trend();
  e.threshold = detector_.Threshold();
  e.usage = detector_.State();
  e.decision = decision_;
  e.proposals = proposals_;
  e.arrivals = arrivals_;
  e.unmatched = unmatched_;
  return e;
}

void CtcpRateEstimator::Decrease() {
  const Estimate e = Current();
  const double queueMs = std::max(e.queueDelayMs, 0.0);
  // Below the receive rate by as much as drains the standing queue in about
  // a second, at least by the usual factor, at most by half.
  const double factor = std::min(std::max(1 - queueMs / 1000, kMinDecrease), kDecrease);
  // A receive rate of 8000 with a 300 ms queue gives 8000 x 0.7 = 5600. With no receive rate
  // known, the rate is halved.
  double target = e.receiveRate > 0 ? e.receiveRate * factor : rate_ * kMinDecrease;
  // The receive rate can exceed rate_; this keeps a decrease from raising the rate or leaving it
  // unchanged.
  if (target >= rate_) target = rate_ * kDecrease;
  rate_ = Clamp(target);
  decision_ = "decrease";
  normalSinceUs_ = -1;
}

int CtcpRateEstimator::Decide(int64_t nowUs) {
  if (!started_) return 0;
  const Estimate e = Current();
  const bool overuse = e.usage == CtcpOveruseDetector::Usage::kOveruse ||
                       e.queueDelayMs > kMaxQueueMs || Stalled(nowUs);
  const bool mayChange = nowUs - lastChangeUs_ >= kMinIntervalUs;
  const bool recentFeedback = lastFeedbackUs_ >= 0 && nowUs - lastFeedbackUs_ < kStallUs;

  if (overuse) {
    normalSinceUs_ = -1;
    if (mayChange && rate_ > lower_) Decrease();
  } else if (e.usage == CtcpOveruseDetector::Usage::kUnderuse) {
    // The queue is draining: the rate is right for now.
    normalSinceUs_ = -1;
    decision_ = "hold";
  } else if (recentFeedback) {
    if (normalSinceUs_ < 0) normalSinceUs_ = nowUs;
    // An increase leaves normalSinceUs_ running, so further steps wait only for kMinIntervalUs.
    if (mayChange && nowUs - normalSinceUs_ >= kIncreaseAfterUs && rate_ < upper_) {
      // The + 1 moves small rates, where 8 percent is lost in the cut to int: 10 x 1.08 = 10.8
      // would stay 10.
      double target = std::max(rate_ * kIncreaseStep, rate_ + 1.0);
      // A receive rate of 7000 caps a step from 10000 at 10500 instead of 10800; at 6000 the cap
      // of 9000 lies below the rate, which then stays.
      if (e.receiveRate > 0) target = std::min(target, std::max<double>(rate_, e.receiveRate * 1.5));
      rate_ = Clamp(target);
      decision_ = "increase";
    }
  }
  // Limits that moved under the rate (SetLimits) are followed here too.
  if (!mayChange || rate_ == proposed_) return 0;
  lastChangeUs_ = nowUs;
  proposed_ = rate_;
  ++proposals_;
  return rate_;
}

std::string CtcpRateEstimator::LogText() const {
  const Estimate e = Current();
  char text[256];
  std::snprintf(text, sizeof text,
                "rate: %d ,recv: %d ,delay: %.1f ,trend: %.2f ,threshold: %.2f ,usage: %s "
                ",decision: %s",
                e.rate, e.receiveRate, e.queueDelayMs, e.trend, e.threshold, UsageName(e.usage),
                e.decision);
  return text;
}

}  // namespace kelcast
