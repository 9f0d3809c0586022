// The hand-off interfaces through which a stage exposes its input queue.
//
// Casting chains: the stage before keeps a plain pointer to the listener
// sub-object of the next stage. Receiving chains keep a weak_ptr.
// The video-chain interfaces have no Abort slot; a stage sets the abort flag
// of its own queue with AbortFrames() in its destructor, before stopping its
// thread, so that a PopFrame blocked there returns.
#pragma once

#include <atomic>
#include <memory>

#include "frame/KelFrameQueue.h"
#include "frame/MediaFrames.h"

namespace kelcast {

// Capacities of the chains' queues.
constexpr int kVideoChainQueueCapacity = 5;
constexpr int kStreamQueueCapacity = 8;
constexpr int kAudioQueueCapacity = 4;

// Shared body of the three video-chain interfaces: ClearFrames runs twice.
template <typename T>
class KelVideoChainQueue {
 public:
  KelVideoChainQueue() : queue_(kVideoChainQueueCapacity) {}
  bool Push(const std::shared_ptr<T>& item) { return queue_.PushFrame(item); }
  bool Pop(std::shared_ptr<T>& out) { return queue_.PopFrame(out); }
  void Clear() {
    queue_.ClearFrames();
    queue_.ClearFrames();
  }
  void Abort() { queue_.Abort(); }
  size_t Size() const { return queue_.Size(); }

 private:
  KelFrameQueue<T> queue_;
};

class IKelVideoCaptureListener {
 public:
  virtual bool PushFrame(const std::shared_ptr<VideoCapFrame>& frame) {
    accepting_.store(true);
    return queue_.Push(frame);
  }
  // Returns false at once, without waiting, until the first push after
  // construction or after ClearFrames.
  virtual bool PopFrame(std::shared_ptr<VideoCapFrame>& frame) {
    if (!accepting_.load()) {
      frame.reset();
      return false;
    }
    return queue_.Pop(frame);
  }
  virtual void ClearFrames() {
    accepting_.store(false);
    queue_.Clear();
  }
  virtual ~IKelVideoCaptureListener() { queue_.Abort(); }

  void AbortFrames() { queue_.Abort(); }
  size_t QueuedFrames() const { return queue_.Size(); }

 private:
  KelVideoChainQueue<VideoCapFrame> queue_;
  std::atomic<bool> accepting_{false};
};

class IKelMediaVideoTranscoderListener {
 public:
  virtual bool PushFrame(const std::shared_ptr<VideoCapFrame>& frame) { return queue_.Push(frame); }
  virtual bool PopFrame(std::shared_ptr<VideoCapFrame>& frame) { return queue_.Pop(frame); }
  virtual void ClearFrames() { queue_.Clear(); }
  virtual ~IKelMediaVideoTranscoderListener() { queue_.Abort(); }

  void AbortFrames() { queue_.Abort(); }
  size_t QueuedFrames() const { return queue_.Size(); }

 private:
  KelVideoChainQueue<VideoCapFrame> queue_;
};

class IKelVideoEncoderListener {
 public:
  virtual bool PushFrame(const std::shared_ptr<VideoEncodedFrame>& frame) {
    return queue_.Push(frame);
  }
  virtual bool PopFrame(std::shared_ptr<VideoEncodedFrame>& frame) { return queue_.Pop(frame); }
  virtual void ClearFrames() { queue_.Clear(); }
  virtual ~IKelVideoEncoderListener() { queue_.Abort(); }

  void AbortFrames() { queue_.Abort(); }
  size_t QueuedFrames() const { return queue_.Size(); }

 private:
  KelVideoChainQueue<VideoEncodedFrame> queue_;
};

// Receiving chains. T is std::shared_ptr<SharedData> or std::shared_ptr<MediaFrame>.
template <typename T>
class IKelMediaStreamListener {
 public:
  using Item = typename T::element_type;

  IKelMediaStreamListener() : queue_(kStreamQueueCapacity) {}
  virtual ~IKelMediaStreamListener() { queue_.Abort(); }
  virtual bool PushFrame(const T& item) { return queue_.PushFrame(item); }
  virtual bool PopFrame(T& item) { return queue_.PopFrame(item); }
  virtual void ClearFrames() { queue_.ClearFrames(); }
  virtual void Abort() { queue_.Abort(); }

  size_t QueuedFrames() const { return queue_.Size(); }

 private:
  KelFrameQueue<Item> queue_;
};

}  // namespace kelcast
