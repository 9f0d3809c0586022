#include "frame/KelTimer.h"

#include <chrono>
#include <exception>

#include "frame/KelClock.h"
#include "frame/KelLog.h"

namespace kelcast {

namespace KelUtils {

namespace {
// A manual clock moves on without waking the reactor: it looks again this often.
constexpr KelTimerClock::duration kManualClockLook = std::chrono::milliseconds(5);

// The timer whose thread is the current one; lets Stop tell, without a lock,
// that it is called from inside the callback.
thread_local const KelTimer* t_currentTimer = nullptr;
}  // namespace

KelTimerClock::time_point KelTimerClock::now() {
  return time_point(duration(KelClock::Current().SteadyUs()));
}

KelTimerClock::duration KelTimerWaitTraits::to_wait_duration(const KelTimerClock::duration& d) {
  if (KelClock::IsSystem() || d < kManualClockLook) return d;
  return kManualClockLook;
}

KelTimerClock::duration KelTimerWaitTraits::to_wait_duration(const KelTimerClock::time_point& t) {
  return to_wait_duration(t - KelTimerClock::now());
}

KelTimer::KelTimer(int64_t interval, Callback callback)
    : callback_(std::move(callback)), interval_(interval), deadline_(ioService_) {}

KelTimer::~KelTimer() {
  Stop();
  ioService_.stop();
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (timerThread_.joinable() && t_currentTimer != this) {
    timerThread_.join();
  }
}

bool KelTimer::Start() {
  bool expected = false;
  if (!running_.compare_exchange_strong(expected, true)) {
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(deadlineMutex_);
    armed_ = true;
    ArmLocked();
  }
  std::lock_guard<std::mutex> lock(threadMutex_);
  // The previous thread cleared running_ as its last step; join what is left of it.
  if (timerThread_.joinable()) {
    timerThread_.join();
  }
  ioService_.restart();
  try {
    timerThread_ = boost::thread([this] { RunLoop(); });
  } catch (const boost::thread_resource_error& e) {
    KEL_LOG(3) << "timer thread cannot be started: " << e.what();
    {
      std::lock_guard<std::mutex> deadlineLock(deadlineMutex_);
      armed_ = false;
      deadline_.cancel();
    }
    ioService_.run();  // lets the cancelled wait run out, so no stale wait is left queued
    running_.store(false);
    return false;
  }
  return true;
}

void KelTimer::Stop() {
  if (running_.load()) {
    std::lock_guard<std::mutex> lock(deadlineMutex_);
    armed_ = false;
    deadline_.cancel();
  }
  if (t_currentTimer == this) {
    return;  // inside the callback: the thread ends once the callback returns
  }
  std::lock_guard<std::mutex> lock(threadMutex_);
  if (timerThread_.joinable()) {
    timerThread_.join();
  }
}

void KelTimer::ArmLocked() {
  deadline_.expires_after(std::chrono::milliseconds(interval_));
  deadline_.async_wait([this](const boost::system::error_code& error) { OnExpiry(error); });
}

void KelTimer::OnExpiry(const boost::system::error_code& error) {
  if (error || !running_.load()) {
    return;  // cancelled: the loop runs out of work and the thread ends
  }
  {
    std::lock_guard<std::mutex> lock(deadlineMutex_);
    if (!armed_) {
      return;
    }
    // Rearm before the callback, so a Stop inside the callback has a wait to cancel.
    ArmLocked();
  }
  if (callback_) {
    callback_();
  }
}

void KelTimer::DrainAfterThrow() {
  // The throwing expiry had already rearmed: cancel that wait and let its
  // handler run out here, or the next Start would find two waits queued.
  {
    std::lock_guard<std::mutex> lock(deadlineMutex_);
    armed_ = false;
    deadline_.cancel();
  }
  ioService_.restart();
  try {
    ioService_.run();
  } catch (...) {
  }
}

void KelTimer::RunLoop() {
  t_currentTimer = this;
  try {
    ioService_.run();
  } catch (const std::exception& e) {
    // A throwing callback must not take the host process down with it.
    KEL_LOG(3) << "timer callback threw: " << e.what();
    DrainAfterThrow();
  } catch (...) {
    KEL_LOG(3) << "timer callback threw";
    DrainAfterThrow();
  }
  t_currentTimer = nullptr;
  running_.store(false);
}

}  // namespace KelUtils

}  // namespace kelcast
