// Middle stage of the audio chain: 16-bit PCM packets from the recorder are
// resampled to 44 100 Hz stereo and encoded as raw AAC-LC frames of 1024
// sample frames, which go to the pusher's queue.
//
// Owner: the casting service. Threads: PushFrame from the recorder's thread;
// Init, Close and the loop on the encoder's own thread. Stop ends the thread
// promptly, also while it waits for a packet or for room in the pusher's
// queue. Frames are pushed only while the pusher's thread works (also after a
// failed write has ended its loop, nothing more is pushed); otherwise each
// one is dropped after 25 ms. A change of input channels or rate, or an
// encode error, re-opens the encoder and resampler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/KelAacEncoder.h"
#include "frame/KelFrameQueue.h"
#include "frame/KelListeners.h"
#include "frame/MediaFrames.h"
#include "frame/Thread.h"

struct SwrContext;

namespace kelcast {

class KelMediaAudioPusher;

class KelMediaAudioEncoder : public Thread {
 public:
  struct Format {
    int channels = 0;
    int sampleFrames = 0;
    int sampleRate = 0;
  };

  static constexpr int kOutputRate = 44100;
  static constexpr int kOutputChannels = 2;
  static constexpr int kResampleFrames = 4410;  // 100 ms of output
  static constexpr int kResampleBytes = kResampleFrames * kOutputChannels * 2;

  explicit KelMediaAudioEncoder(KelMediaAudioPusher* pusher);
  ~KelMediaAudioEncoder() override;

  // Queue of capacity 4, filled by the recorder.
  bool PushFrame(const std::shared_ptr<KelMediaFrame>& frame) { return queue_.PushFrame(frame); }
  bool PopFrame(std::shared_ptr<KelMediaFrame>& frame) { return queue_.PopFrame(frame); }
  void ClearFrames() { queue_.ClearFrames(); }
  size_t QueuedFrames() const { return queue_.Size(); }

  // Opens the resampler (format -> 44 100 Hz stereo) and the AAC encoder.
  [[nodiscard]] bool Init(const Format& format);
  void Close();
  bool Ready() const { return ready_; }

  // Start clears the abort that the last Stop left on the queue.
  bool Start() override;
  void Stop() override;
  void WorkingFunc() override;

  // Counters for tests and benchmarks.
  int Opens() const { return opens_.load(); }
  int FramesEncoded() const { return framesEncoded_.load(); }
  int FramesDropped() const { return framesDropped_.load(); }

 private:
  // Works one packet through resampler and encoder (the loop's body).
  void EncodePacket(const std::shared_ptr<KelMediaFrame>& packet);
  void Deliver(const uint8_t* aac, int bytes, const KelMediaFrame& packet);

  // Encoder-thread state.
  bool ready_ = false;
  int pcmFill_ = 0;
  KelAacEncoder aac_;
  SwrContext* resampler_ = nullptr;
  std::vector<uint8_t> resampleBuffer_;
  std::vector<uint8_t> pcmBuffer_;
  std::vector<uint8_t> aacBuffer_;
  uint32_t inputSamples_ = 0;
  int pcmBytes_ = 0;
  uint32_t maxOutputBytes_ = 0;
  Format format_;  // the remembered input format

  KelMediaAudioPusher* const listener_;
  KelFrameQueue<KelMediaFrame> queue_{kAudioQueueCapacity};
  std::atomic<int> opens_{0};
  std::atomic<int> framesEncoded_{0};
  std::atomic<int> framesDropped_{0};
};

}  // namespace kelcast
