// A virtual output device. It "plays" its signal in real time: a loopback
// client started on it gets one packet per device period as wall-clock time
// passes. Volume and mute do not change the loopback data (the engine taps the
// mix before the master volume); they only fire OnNotify, as a real device
// does. Knobs and counters for tests; thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/IKelAudioEndpoint.h"
#include "platform/audio/sim/SimAudioSignal.h"

namespace kelcast {

class SimAudioDevice : public IKelAudioEndpoint,
                       public std::enable_shared_from_this<SimAudioDevice> {
 public:
  struct Config {
    std::wstring id = L"sim-speakers";
    int channels = 2;          // 1, 2 or 6 are what real devices offer
    int sampleRate = 48000;    // 44 100 or 48 000
    int64_t periodHns = 100000;  // 10 ms
    // The shortest engine buffer a client gets; 0 is a little more than two
    // periods, as a real engine gives. A deeper one keeps a test's stream whole
    // when a loaded machine starves the capturing thread.
    int64_t minBufferHns = 0;
    float volume = 1.0f;
    bool muted = false;
  };

  explicit SimAudioDevice(Config config);
  ~SimAudioDevice() override;

  // IKelAudioEndpoint
  std::wstring Id() const override { return config_.id; }
  bool GetMute(BOOL* muted) override;
  bool GetMasterVolumeLevelScalar(float* level) override;
  bool RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  bool UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  std::unique_ptr<IKelAudioClient> ActivateAudioClient() override;

  // Knobs. SetVolume and SetMute notify the registered callbacks on the
  // calling thread, which plays the system's notification thread.
  void SetSignal(SimAudioSignal signal);
  void SetVolume(float level);
  void SetMute(bool muted);
  // A failing device refuses new clients and fails the calls of open ones.
  void SetFailing(bool failing) { failing_.store(failing); }
  bool Failing() const { return failing_.load(); }

  // Counters.
  int ClientsActivated() const { return clientsActivated_.load(); }
  int LoopbackStarts() const { return loopbackStarts_.load(); }
  int64_t FramesDelivered() const { return framesDelivered_.load(); }
  int RegisteredVolumeCallbacks() const;

  const Config& GetConfig() const { return config_; }

  // Used by the device's clients: fills `frames` interleaved frames of the
  // signal starting at sample frame `position` of the stream.
  void Render(uint64_t position, uint32_t frames, float* out) const;
  void CountDelivered(uint32_t frames) { framesDelivered_ += frames; }
  void CountLoopbackStart() { ++loopbackStarts_; }

 private:
  void Notify(BOOL muted, float volume);

  const Config config_;
  mutable std::mutex mutex_;
  SimAudioSignal signal_;                                   // guarded by mutex_
  float volume_;                                            // guarded by mutex_
  bool muted_;                                              // guarded by mutex_
  mutable std::mutex notifyMutex_;                          // held while notifying
  std::vector<IAudioEndpointVolumeCallback*> callbacks_;    // guarded by notifyMutex_
  std::atomic<bool> failing_{false};
  std::atomic<int> clientsActivated_{0};
  std::atomic<int> loopbackStarts_{0};
  std::atomic<int64_t> framesDelivered_{0};
};

}  // namespace kelcast
