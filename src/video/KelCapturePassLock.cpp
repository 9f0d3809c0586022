/*
 * Locks mutex_ behind a gate that counts waiting takers; gateMutex_ is never held while waiting
 * for mutex_, since LockOuter takes gateMutex_ with mutex_ held and the two would deadlock.
 */
#include "video/KelCapturePassLock.h"

namespace kelcast {

void KelCapturePassLock::LockPass(const Thread& thread) {
  {
    std::unique_lock<std::mutex> gate(gateMutex_);
    gateFree_.wait(gate, [&] { return waiters_ == 0 || !thread.Working(); });
  }
  mutex_.lock();
}

void KelCapturePassLock::Wake() {
  std::lock_guard<std::mutex> gate(gateMutex_);
  gateFree_.notify_all();
}

void KelCapturePassLock::LockOuter() {
  {
    std::lock_guard<std::mutex> gate(gateMutex_);
    ++waiters_;
  }
  mutex_.lock();
  // Counted down only with mutex_ held, so the loop cannot slip in first.
  std::lock_guard<std::mutex> gate(gateMutex_);
  if (--waiters_ == 0) gateFree_.notify_all();
}

void KelCapturePassLock::UnlockOuter() { mutex_.unlock(); }

}  // namespace kelcast
