// Small helpers shared by the video chain's tests: pictures and a pusher-side
// queue that records what the encoder does to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/KelListeners.h"

namespace kelcast {

namespace videotest {

// An I420 picture with a moving bright bar so that pictures differ.
inline std::shared_ptr<VideoCapFrame> I420Picture(int width, int height, int index,
                                                  uint32_t stamp) {
  const int bytes = width * height * 3 / 2;
  auto f = std::make_shared<VideoCapFrame>(nullptr, bytes, width, height, -1, false, stamp);
  std::memset(f->data, 60, static_cast<size_t>(width) * height);
  std::memset(f->data + width * height, 128, static_cast<size_t>(bytes - width * height));
  const int bar = (index * 16) % (width - 16);
  for (int y = 0; y < height; ++y) std::memset(f->data + y * width + bar, 230, 16);
  return f;
}

// A 32-bit picture (B,G,R,A) with a moving bar.
inline std::shared_ptr<VideoCapFrame> BgraPicture(int width, int height, int index,
                                                  uint32_t stamp) {
  auto f = std::make_shared<VideoCapFrame>(nullptr, width * height * 4, width, height, -1, false,
                                           stamp);
  std::memset(f->data, 40, static_cast<size_t>(width) * height * 4);
  const int bar = (index * 24) % (width - 32);
  for (int y = 0; y < height; ++y)
    std::memset(f->data + (static_cast<size_t>(y) * width + bar) * 4, 220, 32 * 4);
  return f;
}

// NAL unit types found in an Annex B unit.
inline std::vector<int> NalTypes(const uint8_t* p, int size) {
  std::vector<int> types;
  for (int i = 0; i + 3 < size; ++i) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      types.push_back(p[i + 3] & 0x1f);
      i += 2;
    }
  }
  return types;
}

// Pusher side of the encoder: records pushes and clears in order, never blocks.
class RecordingPusherQueue : public IKelVideoEncoderListener {
 public:
  struct Event {
    bool clear;
    std::shared_ptr<VideoEncodedFrame> unit;  // null for a clear
  };

  bool PushFrame(const std::shared_ptr<VideoEncodedFrame>& unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({false, unit});
    ++pushes_;
    changed_.notify_all();
    return true;
  }
  void ClearFrames() override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({true, nullptr});
    changed_.notify_all();
  }
  bool WaitForPushes(int n, int timeoutMs = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pushes_ >= n; });
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Pushes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pushes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  int pushes_ = 0;
};

inline bool IsIdrWithParameterSets(const VideoEncodedFrame& unit) {
  const std::vector<int> t = NalTypes(unit.data, unit.size);
  bool idr = false, sps = false, pps = false;
  for (int x : t) {
    idr |= x == 5;
    sps |= x == 7;
    pps |= x == 8;
  }
  return idr && sps && pps;
}

}  // namespace videotest

}  // namespace kelcast
