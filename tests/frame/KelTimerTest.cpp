#include "frame/KelTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/LogCapture.h"
#include "support/ManualClock.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int64_t kInterval = 50;
constexpr auto kGenerous = std::chrono::seconds(10);

// Counts callback calls and lets the test wait for a count with a deadline.
class CallCounter {
 public:
  void Hit() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls_;
    if (calls_ == 1) firstAt_ = Clock::now();
    threadId_ = std::this_thread::get_id();
    cv_.notify_all();
  }
  bool WaitFor(int calls) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, kGenerous, [&] { return calls_ >= calls; });
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  Clock::time_point FirstAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return firstAt_;
  }
  std::thread::id ThreadId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threadId_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int calls_ = 0;
  Clock::time_point firstAt_;
  std::thread::id threadId_;
};

bool WaitStopped(const KelUtils::KelTimer& timer) {
  const auto until = Clock::now() + kGenerous;
  while (timer.IsRunning()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(2));
  }
  return true;
}

TEST(KelTimer, PeriodicOnItsOwnThreadUntilStopped) {
  CallCounter counter;
  KelUtils::KelTimer timer(kInterval, [&] { counter.Hit(); });
  const auto started = Clock::now();
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(3));
  timer.Stop();
  EXPECT_FALSE(timer.IsRunning());
  EXPECT_GE(counter.FirstAt() - started, milliseconds(kInterval));
  EXPECT_NE(counter.ThreadId(), std::this_thread::get_id());

  const int afterStop = counter.Calls();
  std::this_thread::sleep_for(milliseconds(3 * kInterval));
  EXPECT_EQ(counter.Calls(), afterStop);
}

// On a manual clock a long interval passes when the clock is moved on, not
// when the time has gone by: once per interval, never before.
TEST(KelTimer, ManualClockDecidesWhenALongIntervalEnds) {
  ManualClock clock;
  CallCounter counter;
  KelUtils::KelTimer timer(15000, [&] { counter.Hit(); });
  ASSERT_TRUE(timer.Start());
  clock.AdvanceMs(14990);
  std::this_thread::sleep_for(milliseconds(kInterval));
  EXPECT_EQ(counter.Calls(), 0);
  clock.AdvanceMs(10);
  ASSERT_TRUE(counter.WaitFor(1));
  clock.AdvanceMs(15000);
  ASSERT_TRUE(counter.WaitFor(2));
  timer.Stop();
  EXPECT_EQ(counter.Calls(), 2);
}

TEST(KelTimer, SecondStartIsRefusedAndKeepsTheFirstTiming) {
  CallCounter counter;
  KelUtils::KelTimer timer(4 * kInterval, [&] { counter.Hit(); });
  const auto started = Clock::now();
  ASSERT_TRUE(timer.Start());
  std::this_thread::sleep_for(milliseconds(kInterval));
  EXPECT_FALSE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(2));
  const auto elapsed = Clock::now() - started;
  timer.Stop();
  EXPECT_GE(counter.FirstAt() - started, milliseconds(4 * kInterval));
  // A second queued wait would double the rate of calls.
  const auto periods = std::chrono::duration_cast<milliseconds>(elapsed).count() / (4 * kInterval);
  EXPECT_LE(counter.Calls(), periods + 1);
}

TEST(KelTimer, StopWithoutStartAndEmptyCallback) {
  {
    KelUtils::KelTimer never(kInterval, [] { FAIL() << "never armed"; });
    const auto before = Clock::now();
    never.Stop();
    never.Stop();
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
  }
  KelUtils::KelTimer empty(1, nullptr);
  ASSERT_TRUE(empty.Start());
  std::this_thread::sleep_for(milliseconds(20));  // a few expiries with nothing to call
  empty.Stop();
  EXPECT_FALSE(empty.IsRunning());
}

TEST(KelTimer, StopRightAfterStartNeverCalls) {
  CallCounter counter;
  // Far longer than a loaded machine may hold this thread between Start and
  // Stop; a wait that Stop failed to cancel makes Stop's join wait for it and call.
  KelUtils::KelTimer timer(40 * kInterval, [&] { counter.Hit(); });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(timer.Start());
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
  }
  std::this_thread::sleep_for(milliseconds(3 * kInterval));
  EXPECT_EQ(counter.Calls(), 0);
}

TEST(KelTimer, StopInsideCallbackEndsItAndALaterStartRearms) {
  CallCounter counter;
  KelUtils::KelTimer* self = nullptr;
  KelUtils::KelTimer timer(kInterval, [&] {
    self->Stop();  // must not wait for its own thread
    counter.Hit();
  });
  self = &timer;
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(1));
  ASSERT_TRUE(WaitStopped(timer));
  std::this_thread::sleep_for(milliseconds(3 * kInterval));
  EXPECT_EQ(counter.Calls(), 1);

  // Armed again from a thread other than the one that created it.
  bool restarted = false;
  std::thread other([&] { restarted = timer.Start(); });
  other.join();
  EXPECT_TRUE(restarted);
  ASSERT_TRUE(counter.WaitFor(2));
  ASSERT_TRUE(WaitStopped(timer));
  EXPECT_EQ(counter.Calls(), 2);
}

TEST(KelTimer, StartInsideCallbackIsRefused) {
  CallCounter counter;
  std::atomic<int> refused{0};
  KelUtils::KelTimer* self = nullptr;
  KelUtils::KelTimer timer(kInterval, [&] {
    if (!self->Start()) ++refused;
    self->Stop();
    counter.Hit();
  });
  self = &timer;
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(1));
  ASSERT_TRUE(WaitStopped(timer));
  std::this_thread::sleep_for(milliseconds(3 * kInterval));
  EXPECT_EQ(refused.load(), 1);
  EXPECT_EQ(counter.Calls(), 1);  // the refused Start armed nothing
}

TEST(KelTimer, StopFromAnotherThreadWaitsForARunningCallback) {
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  KelUtils::KelTimer timer(kInterval, [&] {
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(milliseconds(2 * kInterval));
    finished = true;
  });
  ASSERT_TRUE(timer.Start());
  const auto until = Clock::now() + kGenerous;
  while (!entered && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_TRUE(entered);
  timer.Stop();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(timer.IsRunning());
}

TEST(KelTimer, StopRacingAnExpiryAlwaysEnds) {
  // With a 1 ms interval many Stops land while an expiry is already queued;
  // none of them may leave the timer rearming forever.
  std::atomic<int> calls{0};
  KelUtils::KelTimer timer(1, [&] { ++calls; });
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(timer.Start()) << "round " << i;
    std::this_thread::sleep_for(std::chrono::microseconds(900 + (i % 7) * 50));
    timer.Stop();
    ASSERT_FALSE(timer.IsRunning()) << "round " << i;
  }
  const int after = calls.load();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(calls.load(), after);
}

TEST(KelTimer, DestroyingARunningTimerStopsIt) {
  std::atomic<int> calls{0};
  {
    KelUtils::KelTimer timer(1, [&] { ++calls; });
    ASSERT_TRUE(timer.Start());
    std::this_thread::sleep_for(milliseconds(10));
  }
  const int after = calls.load();
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(calls.load(), after);
}

TEST(KelTimer, ThrowingCallbackIsLoggedAndTheTimerStaysUsable) {
  LogCapture cap;
  CallCounter counter;
  KelUtils::KelTimer timer(kInterval, [&] {
    counter.Hit();
    if (counter.Calls() == 1) throw std::runtime_error("boom");
  });
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(1));
  ASSERT_TRUE(WaitStopped(timer));
  EXPECT_EQ(cap.Count("timer callback threw: boom", 3), 1);

  const auto restarted = Clock::now();
  ASSERT_TRUE(timer.Start());
  ASSERT_TRUE(counter.WaitFor(4));
  const auto elapsed = Clock::now() - restarted;
  timer.Stop();
  // A stale wait left queued by the throw would double the rate of calls.
  const auto periods = std::chrono::duration_cast<milliseconds>(elapsed).count() / kInterval;
  EXPECT_LE(counter.Calls() - 1, periods + 1);
}

}  // namespace
