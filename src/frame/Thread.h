// Base of every worker stage.
//
// A stage derives from Thread first and implements WorkingFunc, a loop that
// repeats while Working() is true. Start runs WorkingFunc on a new thread.
// Stop clears the working flag, calls StopBlocking (the hook a stage overrides
// to wake its thread from a wait) and joins, unless it is called from the
// worker thread itself, in which case it only clears the flag and the thread
// is joined by the next Start or by the destructor.
//
// A derived class must Stop its thread in its own destructor: by the time
// ~Thread runs, the derived part that WorkingFunc uses is gone.
//
// A loop that waits between rounds uses SleepWhileWorking rather than the
// static Sleep: StopWorking (and so Stop and the destructor) wakes it at once,
// so a stop never waits out a long interval.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace kelcast {

using ThreadHandle = std::uintptr_t;

class Thread {
 public:
  Thread();
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Slot 0. False when the thread already runs or cannot be created.
  virtual bool Start();
  // Slot 1.
  virtual void Stop();
  // Slot 2. Wakes a thread blocked in a wait; the base has nothing to wake.
  virtual void StopBlocking() {}
  // Slot 3. 0 when no thread runs.
  virtual ThreadHandle GetHandle();
  // Slot 4. The stage's loop.
  virtual void WorkingFunc() = 0;

  bool Working() const { return working_.load(); }
  // Clears the working flag and wakes SleepWhileWorking.
  void StopWorking();
  // True while WorkingFunc has not returned.
  bool Running() const { return running_.load(); }
  bool IsCurrentThread() const;

  static void Sleep(int milliseconds);
  // Sleeps up to `milliseconds`, returning early once the working flag is
  // cleared. True when the whole time passed while still working. Any thread
  // may call it.
  bool SleepWhileWorking(int milliseconds);

 private:
  void JoinFinished();  // joins a thread that is not the caller

  std::atomic<bool> working_{false};
  std::atomic<bool> running_{false};
  std::mutex threadMutex_;  // guards thread_ against concurrent Start/Stop
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};
  std::mutex doneMutex_;              // with doneCv_: the loop has returned
  std::condition_variable doneCv_;
  std::mutex sleepMutex_;             // with sleepCv_: the working flag was cleared
  std::condition_variable sleepCv_;
};

}  // namespace kelcast
