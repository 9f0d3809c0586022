// The one clock of media time stamps. The casting service takes a time base
// (NowMs) when the stream starts and hands it to the capture back ends and the
// audio recorder, so video and audio stamps count from the same instant.
#pragma once

#include <chrono>
#include <cstdint>

namespace MediaClock {

// Milliseconds on the steady clock.
inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Microseconds on the same clock, for arrival times and latencies.
inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 32-bit milliseconds since `base` (wraps after about 49 days, as the wire field does).
inline uint32_t StampSince(int64_t base) { return static_cast<uint32_t>(NowMs() - base); }

}  // namespace MediaClock
