// Stand-in next stages that keep what they are given, so one stage can be
// tested alone. They are the real classes with only their loop replaced.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/KelMediaAudioEncoder.h"
#include "audio/KelMediaAudioPusher.h"

namespace kelcast {

// Takes the recorder's packets; with `hold` set it stops popping, so its
// queue fills up.
class PacketSink : public KelMediaAudioEncoder {
 public:
  PacketSink() : KelMediaAudioEncoder(nullptr) {}
  ~PacketSink() override { Stop(); }
  void WorkingFunc() override {
    while (Working()) {
      if (hold.load()) {
        Thread::Sleep(2);
        continue;
      }
      std::shared_ptr<KelMediaFrame> p;
      if (!PopFrame(p) || !p) continue;
      std::lock_guard<std::mutex> lock(mutex);
      packets.push_back(p);
    }
  }
  std::vector<std::shared_ptr<KelMediaFrame>> Packets() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return packets.size();
  }
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<KelMediaFrame>> packets;
};

// Takes the encoder's AAC frames without a connection.
class FrameSink : public KelMediaAudioPusher {
 public:
  FrameSink() : KelMediaAudioPusher(0, sockaddr{}) {}
  ~FrameSink() override { Stop(); }
  void WorkingFunc() override {
    while (Working()) {
      if (hold.load()) {
        Thread::Sleep(2);
        continue;
      }
      std::shared_ptr<KelMediaFrame> f;
      if (!PopFrame(f) || !f) continue;
      std::lock_guard<std::mutex> lock(mutex);
      frames.push_back(f);
    }
  }
  std::vector<std::shared_ptr<KelMediaFrame>> Frames() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  std::atomic<bool> hold{false};
  std::mutex mutex;
  std::vector<std::shared_ptr<KelMediaFrame>> frames;
};

// Polls `done` until it holds or `timeoutMs` passed.
template <typename Pred>
bool WaitUntil(Pred done, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 5) {
    if (done()) return true;
    Thread::Sleep(5);
  }
  return done();
}

}  // namespace kelcast
