// The capturer's pass lock: held for one whole capture pass by the capture
// loop and, from outside, by the operations that switch targets, release, or
// push a magnifier picture. A mutex is not fair, and the loop re-locks at once
// after a pass that overran its slot (and after every presentation pass), so
// an outside taker could wait for ever. Outside takers therefore announce
// themselves, and the loop waits on a condition until none is announced
// before it locks again: each announced taker gets the lock before the next
// pass, and one that announces while a pass runs waits for that pass only.
//
// Recursive: configuration operations also run inside a pass on the capture
// thread (an extended screen that changed re-types the capture).
#pragma once

#include <condition_variable>
#include <mutex>

#include "frame/Thread.h"

namespace kelcast {

class KelCapturePassLock {
 public:
  // Scoped outside taker.
  class Outer {
   public:
    explicit Outer(KelCapturePassLock& lock) : lock_(lock) { lock_.LockOuter(); }
    ~Outer() { lock_.UnlockOuter(); }
    Outer(const Outer&) = delete;
    Outer& operator=(const Outer&) = delete;

   private:
    KelCapturePassLock& lock_;
  };

  // Capture loop only: waits until no outside taker is announced (or
  // `thread` stops working), then takes the lock for one pass.
  void LockPass(const Thread& thread);
  void UnlockPass() { mutex_.unlock(); }
  // Ends a LockPass wait for a stopped thread.
  void Wake();

 private:
  void LockOuter();
  void UnlockOuter();

  std::recursive_mutex mutex_;
  std::mutex gateMutex_;
  std::condition_variable gateFree_;
  int waiters_ = 0;  // guarded by gateMutex_
};

}  // namespace kelcast
