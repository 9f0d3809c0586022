// Bounded blocking hand-off queue between two stages.
//
// Two counters stand for the semaphores of free and filled places (both
// capped at the capacity, as a semaphore's maximum count would cap them) and a
// manual-reset abort flag. One producer and one consumer thread use it.
//
// - PushFrame waits for a free place or the abort flag; a free place wins when
//   both are there. A null item is refused at once.
// - PopFrame waits for a filled place or the abort flag. A filled place whose
//   list is empty (left over from ClearFrames) returns false at once.
// - ClearFrames empties the list and gives its places back as free places; it
//   does not take back the filled count, so each discarded item lets one later
//   PopFrame return false without waiting. It resets the abort flag.
// - Abort sets the flag: waits end with false until the next ClearFrames.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace kelcast {

template <typename T>
class KelFrameQueue {
 public:
  explicit KelFrameQueue(int capacity) : capacity_(capacity), free_(capacity) {}
  ~KelFrameQueue() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    aborted_ = true;
    changed_.notify_all();
  }
  KelFrameQueue(const KelFrameQueue&) = delete;
  KelFrameQueue& operator=(const KelFrameQueue&) = delete;

  bool PushFrame(const std::shared_ptr<T>& item) {
    if (!item) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return free_ > 0 || aborted_; });
    if (free_ == 0) return false;
    --free_;
    items_.push_back(item);
    if (filled_ < capacity_) ++filled_;
    changed_.notify_all();
    return true;
  }

  bool PopFrame(std::shared_ptr<T>& out) {
    out.reset();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return filled_ > 0 || aborted_; });
    if (filled_ == 0) return false;
    --filled_;
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      if (free_ < capacity_) ++free_;
      changed_.notify_all();
    }
    return out != nullptr;
  }

  void ClearFrames() {
    std::list<std::shared_ptr<T>> discarded;  // released outside the lock
    std::lock_guard<std::mutex> lock(mutex_);
    const int count = static_cast<int>(items_.size());
    discarded.swap(items_);
    free_ = std::min(capacity_, free_ + count);
    aborted_ = false;
    changed_.notify_all();
  }

  void Abort() {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    changed_.notify_all();
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  int Capacity() const { return capacity_; }

 private:
  const int capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int free_;                                // guarded by mutex_
  int filled_ = 0;                          // guarded by mutex_
  bool aborted_ = false;                    // guarded by mutex_
  std::list<std::shared_ptr<T>> items_;     // guarded by mutex_
};

}  // namespace kelcast
