/*
 * Keeps a bounded ring of durations for each stage and works out the median and the 95th
 * percentile on request. Every ring has its own mutex, so stages recording at the same time do not
 * wait for one another.
 */
#include "video/KelVideoStageTimes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

namespace kelcast {

namespace {

struct Ring {
  std::mutex mutex;
  std::vector<uint32_t> micros;  // guarded by mutex; reserved once, then a ring
  size_t next = 0;               // guarded by mutex
};

Ring g_rings[KelVideoStageTimes::kStageCount];

// Needs a non-empty, ascending vector. With 10 values, p = 95 gives ceil(9.5) = 10, so index 9,
// the largest; p = 50 gives index 4. Microseconds become milliseconds on return.
double Rank(const std::vector<uint32_t>& sorted, double p) {
  const double rank = std::ceil(p / 100.0 * static_cast<double>(sorted.size()));
  const size_t index = rank < 1 ? 0 : std::min(sorted.size(), static_cast<size_t>(rank)) - 1;
  return sorted[index] / 1000.0;
}

}  // namespace

void KelVideoStageTimes::Record(Stage stage, int64_t micros) {
  if (stage < 0 || stage >= kStageCount) return;
  // A negative duration counts as 0, and one too long for 32 bits is capped instead of wrapping to
  // a small figure.
  const uint32_t value = static_cast<uint32_t>(std::clamp<int64_t>(micros, 0, UINT32_MAX));
  Ring& ring = g_rings[stage];
  std::lock_guard<std::mutex> lock(ring.mutex);
  // While the ring fills, next stays 0, which is the oldest entry once it is full; from then on
  // each write replaces the oldest.
  if (ring.micros.size() < kKeep) {
    ring.micros.push_back(value);
    return;
  }
  ring.micros[ring.next] = value;
  ring.next = (ring.next + 1) % kKeep;
}

KelVideoStageTimes::Figures KelVideoStageTimes::Take(Stage stage) {
  Figures f;
  if (stage < 0 || stage >= kStageCount) return f;
  std::vector<uint32_t> copy;
  {
    Ring& ring = g_rings[stage];
    std::lock_guard<std::mutex> lock(ring.mutex);
    // Sorting works on a copy outside the lock: it would destroy the ring's age order and hold up
    // the recording stage.
    copy = ring.micros;
  }
  if (copy.empty()) return f;
  std::sort(copy.begin(), copy.end());
  f.count = copy.size();
  f.p50Ms = Rank(copy, 50);
  f.p95Ms = Rank(copy, 95);
  return f;
}

void KelVideoStageTimes::Reset() {
  for (Ring& ring : g_rings) {
    std::lock_guard<std::mutex> lock(ring.mutex);
    ring.micros.clear();
    ring.next = 0;
  }
}

const char* KelVideoStageTimes::Name(Stage stage) {
  switch (stage) {
    case kGrab:
      return "grab";
    case kTranscode:
      return "transcode";
    case kEncode:
      return "encode";
    case kSend:
      return "send";
    case kStageCount:
      break;
  }
  return "";
}

}  // namespace kelcast
