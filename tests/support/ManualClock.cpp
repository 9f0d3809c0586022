/*
 * Both times are read from the clock in force before Install replaces it; AdvanceMs then adds
 * microseconds, so 5 ms adds 5000.
 */
#include "support/ManualClock.h"

namespace kelcast {

ManualClock::ManualClock()
    : steadyUs_(KelClock::Current().SteadyUs()), wallUs_(KelClock::Current().WallSeconds() * 1000000) {
  KelClock::Install(this);
}

ManualClock::~ManualClock() { KelClock::Install(nullptr); }

void ManualClock::AdvanceMs(int64_t ms) {
  steadyUs_.fetch_add(ms * 1000);
  wallUs_.fetch_add(ms * 1000);
}

}  // namespace kelcast
