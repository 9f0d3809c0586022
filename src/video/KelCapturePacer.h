// The capture loop's clock: paces the passes to the frame interval on the
// steady clock and runs the sleeps inside a pass, both of which end early when
// the capture thread stops (Wake, from the capturer's StopBlocking).
//
// Pace, NoteFrame and Restart run on the capture thread; Sleep on any thread
// (off the capture thread it is a plain sleep); Wake on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "frame/Thread.h"

namespace kelcast {

class KelCapturePacer {
 public:
  using Clock = std::chrono::steady_clock;

  // `thread`: the capture thread, whose stop ends the waits.
  explicit KelCapturePacer(const Thread& thread) : thread_(thread) {}

  // A new run of the loop: no slot yet, a picture counted as just taken.
  void Restart();
  // A back end returned a picture now.
  void NoteFrame() { lastFrameTime_.store(Clock::now().time_since_epoch().count()); }
  // Waits out the frame slot of the pass that began at `roundStart`.
  void Pace(Clock::time_point roundStart, int64_t intervalNs);
  // A sleep inside a pass; its length is divided by the sleep divisor.
  void Sleep(int milliseconds);
  void Wake();

  // Divides the sleeps inside a pass (25, 500, 1000, 1500 ms) so that tests
  // of the long waits finish quickly. 1 by default; process-wide.
  static void SetSleepDivisor(int divisor);

 private:
  const Thread& thread_;
  Clock::time_point deadline_{};              // end of the current slot; capture thread only
  std::atomic<Clock::rep> lastFrameTime_{0};  // ns on Clock
  std::mutex sleepMutex_;                     // pairs with sleepWake_; guards no data
  std::condition_variable sleepWake_;
};

}  // namespace kelcast
