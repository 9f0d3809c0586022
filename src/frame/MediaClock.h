// The one clock of media time stamps. The casting service takes a time base
// (NowMs) when the stream starts and hands it to the capture back ends and the
// audio recorder, so video and audio stamps count from the same instant. It
// reads the process's clock (KelClock), the steady clock unless a test
// installed its own.
#pragma once

#include <chrono>  // for the files that take it from here
#include <cstdint>

#include "frame/KelClock.h"

namespace kelcast {

namespace MediaClock {

// Milliseconds on the steady clock.
inline int64_t NowMs() { return KelClock::Current().SteadyUs() / 1000; }

// Microseconds on the same clock, for arrival times and latencies.
inline int64_t NowUs() { return KelClock::Current().SteadyUs(); }

// 32-bit milliseconds since `base` (wraps after about 49 days, as the wire field does).
inline uint32_t StampSince(int64_t base) { return static_cast<uint32_t>(NowMs() - base); }

}  // namespace MediaClock

}  // namespace kelcast
