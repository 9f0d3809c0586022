// The request timer: calls a callback every `interval` milliseconds on a
// thread of its own until it is stopped.
//
// A service creates one in its constructor (15000 ms, its own
// OnStartRequestTimeout as the callback), owns it alone and destroys it with
// itself. Start arms it and starts the timer thread; every expiry rearms the
// deadline first and then calls the callback, so the timer is periodic until
// Stop. The callback runs on the timer thread, never on the caller of Start.
//
// Stop from another thread cancels the pending wait and blocks until the
// timer thread has ended, so it also waits for a callback that runs at that
// moment: a callback must not wait for a lock that the caller of Stop holds.
// Stop from inside the callback only disarms and returns at once. `running`
// stays set until the timer thread ends (after the callback has returned), so
// a Start from inside the callback returns false and arms nothing.
//
// Deadlines are read on the process's clock (KelClock). While a clock other
// than the system's is installed, the timer thread looks at it every few
// milliseconds, since moving such a clock on cannot wake asio's wait; a wait
// that began on the system's clock first runs its course.
//
// Never destroy a timer from inside its own callback.
#pragma once

// <utility> first: Boost 1.74's asio with GCC 12 needs it before its headers.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kelcast {

namespace KelUtils {

// KelClock's steady time as a chrono clock, for asio's timer.
struct KelTimerClock {
  using rep = std::chrono::microseconds::rep;
  using period = std::micro;
  using duration = std::chrono::microseconds;
  using time_point = std::chrono::time_point<KelTimerClock>;
  static constexpr bool is_steady = true;
  static time_point now();
};

// How long asio's reactor sleeps before it looks at the clock again.
struct KelTimerWaitTraits {
  static KelTimerClock::duration to_wait_duration(const KelTimerClock::duration& d);
  static KelTimerClock::duration to_wait_duration(const KelTimerClock::time_point& t);
};

class KelTimer {
 public:
  using Callback = std::function<void()>;

  // Builds the event loop and the deadline; starts nothing. `callback` may be empty.
  KelTimer(int64_t interval, Callback callback);
  // Stops the event loop and waits for the timer thread.
  ~KelTimer();
  KelTimer(const KelTimer&) = delete;
  KelTimer& operator=(const KelTimer&) = delete;

  // Arms the timer: first expiry `interval` ms from now. False if it already
  // runs, or if its thread cannot be started (logged).
  bool Start();
  // Disarms the timer and, unless called on the timer thread, waits for that thread.
  void Stop();

  bool IsRunning() const { return running_.load(); }

 private:
  void OnExpiry(const boost::system::error_code& error);
  void ArmLocked();  // deadlineMutex_ held
  void RunLoop();
  void DrainAfterThrow();

  boost::asio::io_context ioService_;
  const Callback callback_;
  const int64_t interval_;  // ms from arming to expiry
  // Touched by Start/Stop on the callers' threads and by OnExpiry on the timer
  // thread; asio timers are not safe for concurrent use, hence deadlineMutex_.
  boost::asio::basic_waitable_timer<KelTimerClock, KelTimerWaitTraits> deadline_;  // guarded by deadlineMutex_
  std::atomic<bool> running_{false};    // set by Start, cleared when the timer thread ends
  boost::thread timerThread_;           // guarded by threadMutex_

  std::mutex deadlineMutex_;  // never held while the callback runs
  // Cleared by Stop. A Stop that races an expiry whose handler is already
  // queued cannot cancel it any more; this flag keeps that handler from
  // rearming, or such a Stop would wait for a periodic timer forever.
  bool armed_ = false;  // guarded by deadlineMutex_
  std::mutex threadMutex_;  // serialises replacing and joining timerThread_
};

}  // namespace KelUtils

}  // namespace kelcast
