/*
 * Holds one atomic pointer to the process's time source, which is the system clock until Install
 * replaces it; Current loads it afresh on each call.
 */
#include "frame/KelClock.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace kelcast {

namespace {

class SystemClock final : public KelClock {
 public:
  int64_t SteadyUs() const override {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  int64_t WallSeconds() const override { return static_cast<int64_t>(std::time(nullptr)); }
};

const SystemClock g_systemClock{};
std::atomic<const KelClock*> g_clock{&g_systemClock};

}  // namespace

const KelClock& KelClock::Current() { return *g_clock.load(std::memory_order_acquire); }

void KelClock::Install(const KelClock* clock) {
  // Release pairs with the acquire in Current, so a reader that gets the new pointer also sees the
  // finished clock object.
  g_clock.store(clock ? clock : &g_systemClock, std::memory_order_release);
}

bool KelClock::IsSystem() { return g_clock.load(std::memory_order_acquire) == &g_systemClock; }

}  // namespace kelcast
