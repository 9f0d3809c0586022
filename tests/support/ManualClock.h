// A clock that stands still until the test moves it on, installed as the
// process's clock (KelClock) for its lifetime. It starts at the system's
// present time, so deadlines taken before it was installed stay meaningful.
// Advance may be called from any thread; create and destroy it on the test's
// thread while no stage is running that it should not see, and before arming
// the timers it is to drive (KelTimer).
#pragma once

#include <atomic>
#include <cstdint>

#include "frame/KelClock.h"

namespace kelcast {

class ManualClock final : public KelClock {
 public:
  ManualClock();
  // Puts the system's clock back.
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  int64_t SteadyUs() const override { return steadyUs_.load(); }
  int64_t WallSeconds() const override { return wallUs_.load() / 1000000; }

  // Moves both the steady and the wall time on by `ms` milliseconds.
  void AdvanceMs(int64_t ms);

 private:
  std::atomic<int64_t> steadyUs_;
  std::atomic<int64_t> wallUs_;
};

}  // namespace kelcast
