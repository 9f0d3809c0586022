// Shared pieces of the receiving-chain and reverse-screen tests: a recording
// host client, a frame sink standing for the next stage, and the pattern
// stream as packets.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/KelListeners.h"
#include "support/MockPlayClient.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace receiving_test {

// Host client that records its calls in order ("OnStartFailed(1)") and reads
// the bar number of every rendered picture.
class RecordingClient : public testing::NiceMock<MockPlayClient> {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    int number = -1;          // bars read back, -1 unreadable
    double difference = -1;   // mean difference from the exact picture of that number
  };

  RecordingClient() {
    using testing::_;
    using testing::Invoke;
    ON_CALL(*this, OnStartFailed(_)).WillByDefault(Invoke([this](int r) { Note("OnStartFailed(" + std::to_string(r) + ")"); }));
    ON_CALL(*this, OnStartRefused101()).WillByDefault(Invoke([this] { Note("OnStartRefused101"); }));
    ON_CALL(*this, OnStartRefused102()).WillByDefault(Invoke([this] { Note("OnStartRefused102"); }));
    ON_CALL(*this, OnReverseScreenSize(_, _)).WillByDefault(Invoke([this](int w, int h) {
      Note("OnReverseScreenSize(" + std::to_string(w) + "," + std::to_string(h) + ")");
    }));
    ON_CALL(*this, OnReverseScreenQuit()).WillByDefault(Invoke([this] { Note("OnReverseScreenQuit"); }));
    ON_CALL(*this, OnReverseStreamClosed()).WillByDefault(Invoke([this] { Note("OnReverseStreamClosed"); }));
    ON_CALL(*this, OnCancelled(_)).WillByDefault(Invoke([this](int s) { Note("OnCancelled(" + std::to_string(s) + ")"); }));
    ON_CALL(*this, OnLocalAddress(_, _)).WillByDefault(Invoke([this](std::string, int) { Note("OnLocalAddress"); }));
    ON_CALL(*this, OnRenderFrame(_, _, _, _))
        .WillByDefault(Invoke([this](int w, int h, unsigned char** planes, int* strides) {
          Picture p;
          p.width = w;
          p.height = h;
          p.number = ReverseScreenPattern::Read(planes[0], strides[0], w, h);
          if (p.number >= 0) p.difference = ReverseScreenPattern::MeanDifference(p.number, w, h, planes, strides);
          std::lock_guard<std::mutex> lock(mutex_);
          pictures_.push_back(p);
          changed_.notify_all();
        }));
  }

  // Runs inside the named callback, before it is recorded (tests look at the
  // service's state at that moment).
  void OnEvent(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }
  void Note(const std::string& event) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(event);
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int Count(const std::string& event) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& e : events_) n += e == event;
    return n;
  }
  bool WaitForEvent(const std::string& event, int timeoutMs = 5000, int times = 1) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      int n = 0;
      for (const auto& e : events_) n += e == event;
      return n >= times;
    });
  }
  std::vector<Picture> Pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  bool WaitForPictures(size_t count, int timeoutMs = 10000) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return pictures_.size() >= count; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Picture> pictures_;
  std::function<void(const std::string&)> hook_;
};

// The next stage of a decoder under test: a queue the test pops from.
using FrameSink = IKelMediaStreamListener<std::shared_ptr<MediaFrame>>;

// Pops what a decoder delivered: (pts, bar number) per picture.
inline std::vector<std::pair<int64_t, int>> DrainPictures(FrameSink& sink, size_t expected,
                                                         int timeoutMs = 10000) {
  std::vector<std::pair<int64_t, int>> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < expected && std::chrono::steady_clock::now() < deadline) {
    if (sink.QueuedFrames() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::shared_ptr<MediaFrame> f;
    if (!sink.PopFrame(f)) continue;
    const AVFrame* a = f->frame;
    out.emplace_back(a->pts, ReverseScreenPattern::Read(a->data[0], a->linesize[0], a->width, a->height));
  }
  return out;
}

// `count` pictures of the pattern as one byte stream of packets; picture n
// has timestamp stampOf(n).
inline std::vector<uint8_t> PatternStream(int count, int width, int height,
                                          const std::function<uint32_t(int)>& stampOf,
                                          std::vector<size_t>* packetEnds = nullptr) {
  ReverseScreenPattern pattern(width, height, 30);
  std::vector<uint8_t> bytes;
  if (!pattern.Open()) return bytes;
  for (int n = 0; n < count; ++n) {
    ReverseScreenPattern::AppendPacket(bytes, pattern.Encode(n), stampOf(n));
    if (packetEnds) packetEnds->push_back(bytes.size());
  }
  return bytes;
}

}  // namespace receiving_test
