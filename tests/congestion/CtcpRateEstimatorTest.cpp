// The congestion controller's estimator on synthetic series: a simulated
// link (one queue of a given capacity) carries units of the size the last
// proposal asks for, the receiver's arrival times come back in batches, and
// a fake clock runs the decisions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "congestion/CtcpRateEstimator.h"

using namespace kelcast;

namespace {

constexpr int kStart = 675;  // 640 x 360
constexpr int kUpper = 1350;
constexpr int kLower = 168;
constexpr int64_t kFrameUs = 33333;
constexpr int64_t kBatchUs = 50000;
constexpr int64_t kTickUs = 100000;

struct Proposal {
  int64_t atUs;
  int rate;
};

// Units at 30 per second, each of the proposed rate's share; the link sends
// them one after the other at `capacity` (units, 0 = unlimited) after a fixed
// propagation delay; the arrivals reach the estimator kBatchUs after they
// happen (the receiver's clock is offset by a large constant on purpose).
class SimulatedLink {
 public:
  static constexpr int64_t kClockOffsetUs = 123456789;

  SimulatedLink() {
    estimator.SetLimits(kUpper, kLower);
    estimator.Start(kStart, 0);
    encoderRate = kStart;
  }

  // Runs until `untilUs`; capacity may change between calls.
  void RunUntil(int64_t untilUs) {
    while (nowUs < untilUs) {
      nowUs += 1000;
      if (nowUs >= nextFrameUs) {
        const int bytes = static_cast<int>(encoderRate * CtcpRateEstimator::kBitsPerUnit / 8 / 30);
        estimator.OnSent(sequence, bytes, nowUs);
        int64_t start = std::max(nowUs, linkFreeUs);
        const int64_t serviceUs =
            capacity > 0 ? static_cast<int64_t>(bytes * 8.0 / (capacity * 125.0) * 1e6) : 0;
        linkFreeUs = start + serviceUs;
        inFlight.push_back({sequence, linkFreeUs + 2000});
        ++sequence;
        nextFrameUs += kFrameUs;
      }
      if (nowUs >= nextBatchUs) {
        while (!inFlight.empty() && inFlight.front().arrivalUs <= nowUs - (feedbackStopped ? 1LL << 60 : 0)) {
          if (inFlight.front().sequence != unreported)
            estimator.OnArrival(inFlight.front().sequence,
                                inFlight.front().arrivalUs + kClockOffsetUs, nowUs);
          inFlight.pop_front();
        }
        nextBatchUs += kBatchUs;
      }
      if (nowUs >= nextTickUs) {
        const int rate = estimator.Decide(nowUs);
        if (rate > 0) {
          proposals.push_back({nowUs, rate});
          encoderRate = rate;
        }
        const auto e = estimator.Current();
        minRate = std::min(minRate, e.rate);
        maxRate = std::max(maxRate, e.rate);
        nextTickUs += kTickUs;
      }
    }
  }
  double QueueMs() const {
    return std::max<int64_t>(linkFreeUs - nowUs, 0) / 1000.0;
  }

  struct InFlight {
    uint32_t sequence;
    int64_t arrivalUs;
  };
  CtcpRateEstimator estimator;
  int capacity = 0;
  bool feedbackStopped = false;
  uint32_t unreported = UINT32_MAX;  // a unit the receiver never reports
  int encoderRate = 0;
  int64_t nowUs = 0;
  int64_t nextFrameUs = 0;
  int64_t nextBatchUs = kBatchUs;
  int64_t nextTickUs = kTickUs;
  int64_t linkFreeUs = 0;
  uint32_t sequence = 0;
  std::deque<InFlight> inFlight;
  std::vector<Proposal> proposals;
  int minRate = kStart;
  int maxRate = kStart;
};

void ExpectSpaced(const std::vector<Proposal>& proposals) {
  for (size_t i = 1; i < proposals.size(); ++i)
    EXPECT_GE(proposals[i].atUs - proposals[i - 1].atUs, CtcpRateEstimator::kMinIntervalUs)
        << "proposal " << i;
}

TEST(CtcpRateEstimator, FlatDelayClimbsInStepsToTheUpperLimit) {
  SimulatedLink link;
  link.RunUntil(30000000);
  ASSERT_FALSE(link.proposals.empty());
  int previous = kStart;
  for (const Proposal& p : link.proposals) {
    EXPECT_GT(p.rate, previous) << "at " << p.atUs;
    EXPECT_LE(p.rate, static_cast<int>(previous * CtcpRateEstimator::kIncreaseStep) + 1);
    previous = p.rate;
  }
  EXPECT_EQ(kUpper, link.proposals.back().rate);
  EXPECT_EQ(kUpper, link.maxRate);
  ExpectSpaced(link.proposals);
  // Not the first instant: a flat path must first stay flat for a while.
  EXPECT_GE(link.proposals.front().atUs, CtcpRateEstimator::kIncreaseAfterUs);
}

TEST(CtcpRateEstimator, RisingDelayLowersTheRateAtTheNextDecision) {
  SimulatedLink link;
  link.RunUntil(3000000);
  const size_t before = link.proposals.size();
  const int rate = link.estimator.Current().rate;
  const int64_t throttledAt = link.nowUs;
  link.capacity = rate / 2;
  link.RunUntil(throttledAt + 2000000);
  // An increase already due may go first; the next decision goes below the link.
  auto below = std::find_if(link.proposals.begin() + static_cast<std::ptrdiff_t>(before),
                            link.proposals.end(),
                            [&](const Proposal& p) { return p.rate < link.capacity; });
  ASSERT_NE(link.proposals.end(), below) << link.estimator.LogText();
  EXPECT_LE(below - (link.proposals.begin() + static_cast<std::ptrdiff_t>(before)), 1);
  EXPECT_LE(below->atUs - throttledAt, 2000000);
  link.RunUntil(throttledAt + 10000000);
  EXPECT_LT(link.QueueMs(), 100) << link.estimator.LogText();
  ExpectSpaced(link.proposals);
}

TEST(CtcpRateEstimator, FollowsTheLinkDownAndBackUp) {
  SimulatedLink link;
  link.RunUntil(15000000);
  const int free = link.estimator.Current().rate;
  EXPECT_EQ(kUpper, free);
  link.capacity = free / 2;
  link.RunUntil(35000000);
  const int throttled = link.estimator.Current().rate;
  EXPECT_LE(throttled, link.capacity);
  EXPECT_GE(throttled, link.capacity / 2);
  link.capacity = 0;
  link.RunUntil(55000000);
  EXPECT_GE(link.estimator.Current().rate, free * 9 / 10);
  ExpectSpaced(link.proposals);
}

TEST(CtcpRateEstimator, LimitsHoldWhateverTheLink) {
  struct Case {
    const char* name;
    int capacity;
  };
  for (const Case& c : {Case{"far below the lower limit", kLower / 4}, Case{"unlimited", 0},
                        Case{"between", kStart}}) {
    SCOPED_TRACE(c.name);
    SimulatedLink link;
    link.capacity = c.capacity;
    link.RunUntil(40000000);
    EXPECT_GE(link.minRate, kLower);
    EXPECT_LE(link.maxRate, kUpper);
    for (const Proposal& p : link.proposals) {
      EXPECT_GE(p.rate, kLower);
      EXPECT_LE(p.rate, kUpper);
    }
    ExpectSpaced(link.proposals);
  }
}

TEST(CtcpRateEstimator, NarrowerLimitsPullTheRateIn) {
  SimulatedLink link;
  link.RunUntil(20000000);
  ASSERT_EQ(kUpper, link.estimator.Current().rate);
  EXPECT_TRUE(link.estimator.SetLimits(800, 200));
  link.RunUntil(22000000);
  EXPECT_EQ(800, link.proposals.back().rate);
  EXPECT_FALSE(link.estimator.SetLimits(100, 200));
  EXPECT_FALSE(link.estimator.SetLimits(100, 0));
  EXPECT_EQ(800, link.estimator.Current().upper);
}

TEST(CtcpRateEstimator, SilenceAfterFeedbackIsTakenAsCongestion) {
  SimulatedLink link;
  // One unit that never comes back must not hide the silence that follows.
  link.unreported = 10;
  link.RunUntil(3000000);
  const size_t before = link.proposals.size();
  const int rate = link.estimator.Current().rate;
  link.feedbackStopped = true;
  link.RunUntil(6000000);
  const bool lowered = std::any_of(link.proposals.begin() + static_cast<std::ptrdiff_t>(before),
                                   link.proposals.end(),
                                   [&](const Proposal& p) { return p.rate < rate; });
  EXPECT_TRUE(lowered) << link.estimator.LogText();
}

TEST(CtcpRateEstimator, NoFeedbackNoProposal) {
  CtcpRateEstimator estimator;
  estimator.SetLimits(kUpper, kLower);
  estimator.Start(kStart, 0);
  for (int64_t t = 0; t < 10000000; t += kFrameUs) {
    estimator.OnSent(static_cast<uint32_t>(t / kFrameUs), 300, t);
    EXPECT_EQ(0, estimator.Decide(t));
  }
  EXPECT_EQ(kStart, estimator.Current().rate);
}

TEST(CtcpRateEstimator, ArrivalsOfUnknownRepeatedOrOlderUnitsAreIgnored) {
  CtcpRateEstimator estimator;
  estimator.SetLimits(kUpper, kLower);
  estimator.Start(kStart, 0);
  for (uint32_t s = 0; s < 10; ++s) estimator.OnSent(s, 300, s * kFrameUs);
  estimator.OnArrival(5, 1000000, 1000000);
  estimator.OnArrival(5, 1000001, 1000000);    // repeated
  estimator.OnArrival(3, 1000002, 1000000);    // older than the last one
  estimator.OnArrival(77, 1000003, 1000000);   // never sent
  EXPECT_EQ(1u, estimator.Current().arrivals);
  EXPECT_EQ(3u, estimator.Current().unmatched);
  // A pusher that starts again from 0 is a new stream: old sends are gone.
  estimator.OnSent(0, 300, 2000000);
  estimator.OnArrival(6, 2000100, 2000100);
  EXPECT_EQ(4u, estimator.Current().unmatched);
  estimator.OnArrival(0, 2000200, 2000200);
  EXPECT_EQ(2u, estimator.Current().arrivals);
}

}  // namespace
