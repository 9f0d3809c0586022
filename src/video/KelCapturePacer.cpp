#include "video/KelCapturePacer.h"

#include <thread>

#include "platform/KelPlatform.h"

namespace kelcast {

namespace {
std::atomic<int> g_sleepDivisor{1};
}  // namespace

void KelCapturePacer::SetSleepDivisor(int divisor) { g_sleepDivisor.store(divisor < 1 ? 1 : divisor); }

void KelCapturePacer::Restart() {
  deadline_ = Clock::time_point{};
  NoteFrame();
}

void KelCapturePacer::Pace(Clock::time_point roundStart, int64_t intervalNs) {
  // Frame slots follow each other on the steady clock (slot k ends at slot
  // k-1's end + interval), so the rate is the requested one whatever a pass
  // costs; the wait still ends 1.5 ms before the slot's end so that the next
  // capture is not late by the wake-up time. Measuring each pass from its own
  // start instead makes every pass 1.5 ms short (42.5 frames per second for
  // 40). A pass that overran its slot starts a new schedule rather than
  // bursting to catch up.
  const auto interval = std::chrono::nanoseconds(intervalNs);
  deadline_ += interval;
  if (deadline_ <= roundStart || deadline_ > roundStart + 2 * interval)
    deadline_ = roundStart + interval;
  const int64_t d = lastFrameTime_.load() - roundStart.time_since_epoch().count();
  const auto now = Clock::now();
  if (d >= intervalNs || now >= deadline_) {
    std::this_thread::yield();
    return;
  }
  // One timed sleep for most of the wait (Wake ends it), then yields for the
  // last stretch, which a timed wake-up can overshoot. Yielding all the way
  // woke the thread some 15 000 times a second.
  constexpr auto kYieldStretch = std::chrono::microseconds(300);
  const auto wakeUp = deadline_ - std::chrono::microseconds(1500);
  IProcessSystem& processes = KelPlatform::Processes();
  processes.TimeBeginPeriod(1);
  if (wakeUp - kYieldStretch > now) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    sleepWake_.wait_until(lock, wakeUp - kYieldStretch, [this] { return !thread_.Working(); });
  }
  while (thread_.Working() && Clock::now() < wakeUp) std::this_thread::yield();
  processes.TimeEndPeriod(1);
}

void KelCapturePacer::Sleep(int milliseconds) {
  const int ms = milliseconds / g_sleepDivisor.load();
  if (!thread_.IsCurrentThread()) {
    Thread::Sleep(ms);
    return;
  }
  // On the capture thread the sleep ends early when the thread is stopped.
  std::unique_lock<std::mutex> lock(sleepMutex_);
  sleepWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !thread_.Working(); });
}

void KelCapturePacer::Wake() {
  std::lock_guard<std::mutex> lock(sleepMutex_);
  sleepWake_.notify_all();
}

}  // namespace kelcast
