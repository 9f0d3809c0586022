// Silent render worker: keeps the default output device playing silence so
// that its loopback stream delivers packets while nothing else plays.
// Embedded in the recorder; the casting service leaves it idle. Stop ends the
// thread within about 10 ms.
#pragma once

#include <memory>

#include "frame/Thread.h"
#include "platform/audio/IKelAudioSystem.h"

namespace kelcast {

class KelMediaAudioPlaying : public Thread {
 public:
  explicit KelMediaAudioPlaying(std::shared_ptr<IKelAudioSystem> system);
  ~KelMediaAudioPlaying() override;

  void WorkingFunc() override;

  int Cycles() const { return cycles_.load(); }
  int64_t SilentFramesWritten() const { return silentFrames_.load(); }

 private:
  // One render cycle on the current default device; returns when it fails or
  // the thread stops.
  void PlayCycle();

  std::shared_ptr<IKelAudioSystem> system_;
  std::atomic<int> cycles_{0};
  std::atomic<int64_t> silentFrames_{0};
};

}  // namespace kelcast
