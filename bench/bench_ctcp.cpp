// Adaptive bitrate against a throttled receiver, end to end over 127.0.0.1
// (AdaptiveCastRig: encoder, pusher, controller, the receiver emulator's
// throttled video port and its feedback port). One run each:
//   BM_AdaptiveThrottle: the rate climbs to the upper limit, the receiver's
//     reading is throttled to half of it, then the throttle lifts.
//   BM_FixedThrottle: the same throttle against a fixed factor at that rate
//     (adaptation off): nothing slows the sender down.
// Counters (ms, kbit/s): adapt_down_ms from the throttle to the first rate
// under it; settle_ms to a latency under 100 ms again; peak_latency_ms while
// throttled; steady_kbps / steady_received_kbps over the last 5 s of the
// throttle next to throttle_kbps; recover_ms from the lift to 90 % of the
// rate before; rebuilds_per_min (proposals, each one encoder rebuild).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "frame/KelLog.h"
#include "tests/video/AdaptiveCastRig.h"

using namespace kelcast;

namespace {

constexpr int kThrottledMs = 15000;

int64_t NowMs() { return MediaClock::NowMs(); }

// Samples the latency every 50 ms for `ms`; returns the highest.
int64_t PeakLatency(const AdaptiveCastRig& rig, int ms) {
  int64_t peak = 0;
  const int64_t end = NowMs() + ms;
  while (NowMs() < end) {
    peak = std::max({peak, rig.LatencyMs(), rig.StalenessMs()});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return peak;
}

void BM_AdaptiveThrottle(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  for (auto _ : state) {
    AdaptiveCastRig rig(true);
    if (!rig.Start()) {
      state.SkipWithError("rig did not start");
      return;
    }
    AdaptiveCastRig::WaitUntil([&] { return rig.Rate() == rig.UpperLimit(); }, 30000);
    PeakLatency(rig, 3000);  // settle at the upper limit
    const int before = rig.Rate();
    const int throttleKbps = AdaptiveCastRig::Kbps(before) / 2;
    const int64_t throttledAt = NowMs();
    rig.Throttle(throttleKbps);

    int64_t adaptDown = -1, settle = -1, peak = 0;
    while (NowMs() - throttledAt < kThrottledMs - 5000) {
      const int64_t latency = std::max(rig.LatencyMs(), rig.StalenessMs());
      peak = std::max(peak, latency);
      if (adaptDown < 0 && AdaptiveCastRig::Kbps(rig.Rate()) < throttleKbps)
        adaptDown = NowMs() - throttledAt;
      if (adaptDown >= 0 && settle < 0 && latency < 100) settle = NowMs() - throttledAt;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    peak = std::max(peak, PeakLatency(rig, 5000));
    const int steadyKbps = AdaptiveCastRig::Kbps(rig.Rate());
    const int steadyReceived = rig.ReceivedKbps(5000);

    const int64_t liftedAt = NowMs();
    rig.Throttle(0);
    const bool recovered =
        AdaptiveCastRig::WaitUntil([&] { return rig.Rate() >= before * 9 / 10; }, 40000);
    const int64_t recover = recovered ? NowMs() - liftedAt : -1;
    const double minutes = static_cast<double>(rig.SinceStartMs()) / 60000;
    const double rebuilds = static_cast<double>(rig.Proposals().size()) / minutes;
    rig.Stop();

    state.counters["before_kbps"] = AdaptiveCastRig::Kbps(before);
    state.counters["throttle_kbps"] = throttleKbps;
    state.counters["adapt_down_ms"] = static_cast<double>(adaptDown);
    state.counters["settle_ms"] = static_cast<double>(settle);
    state.counters["peak_latency_ms"] = static_cast<double>(peak);
    state.counters["steady_kbps"] = steadyKbps;
    state.counters["steady_received_kbps"] = steadyReceived;
    state.counters["recover_ms"] = static_cast<double>(recover);
    state.counters["rebuilds_per_min"] = rebuilds;
  }
}

void BM_FixedThrottle(benchmark::State& state) {
  FLAGS_minloglevel = google::GLOG_WARNING;
  for (auto _ : state) {
    // Factor 2: the rate the adaptive run reaches before its throttle.
    AdaptiveCastRig rig(false, 2.0);
    if (!rig.Start()) {
      state.SkipWithError("rig did not start");
      return;
    }
    PeakLatency(rig, 5000);
    const int throttleKbps = AdaptiveCastRig::Kbps(rig.UpperLimit()) / 2;
    rig.Throttle(throttleKbps);
    const int64_t at5s = PeakLatency(rig, 5000);
    const int64_t at10s = PeakLatency(rig, 5000);
    const int64_t at15s = PeakLatency(rig, 5000);
    const int received = rig.ReceivedKbps(5000);
    rig.Stop();
    state.counters["throttle_kbps"] = throttleKbps;
    state.counters["latency_5s_ms"] = static_cast<double>(at5s);
    state.counters["latency_10s_ms"] = static_cast<double>(at10s);
    state.counters["latency_15s_ms"] = static_cast<double>(at15s);
    state.counters["received_kbps"] = received;
  }
}

BENCHMARK(BM_AdaptiveThrottle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FixedThrottle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
