// The process's one source of time: steady microseconds for stamps, deadlines
// and timers, wall seconds for rules stated in calendar time. MediaClock and
// KelTimer read it, so a test can install a manual clock and move time on
// instead of sleeping through a long interval.
//
// Install swaps the source for the whole process; it is meant for a test's
// main thread while no stage is between two readings that must agree. The
// installed clock must outlive its installation. Reading is lock-free and
// safe from any thread.
#pragma once

#include <cstdint>

namespace kelcast {

class KelClock {
 public:
  virtual ~KelClock() = default;

  // Microseconds on a clock that never goes back.
  virtual int64_t SteadyUs() const = 0;
  // Seconds since the epoch; may go back when the system's time is set.
  virtual int64_t WallSeconds() const = 0;

  // The installed clock, the system's own when none is.
  static const KelClock& Current();
  // Installs `clock`; nullptr goes back to the system's clock.
  static void Install(const KelClock* clock);
  // True while the system's clock is the one installed.
  static bool IsSystem();
};

}  // namespace kelcast
