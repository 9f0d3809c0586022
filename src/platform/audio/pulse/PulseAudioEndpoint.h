// One PulseAudio sink as an output endpoint: its volume (the average of its
// channels, as a linear amplitude factor) and mute, with change callbacks,
// and streams on it (PulseAudioClient). Created by PulseAudioSystem, which
// feeds it the sink's changes on the loop thread. Always held by a
// shared_ptr. Thread-safe.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/IKelAudioEndpoint.h"
#include "platform/audio/pulse/PulseMainloop.h"

namespace kelcast {

class PulseAudioEndpoint : public IKelAudioEndpoint,
                           public std::enable_shared_from_this<PulseAudioEndpoint> {
 public:
  PulseAudioEndpoint(std::shared_ptr<PulseMainloop> loop, std::string sinkName);
  ~PulseAudioEndpoint() override;  // releases callbacks still registered

  std::wstring Id() const override;
  bool GetMute(BOOL* muted) override;
  bool GetMasterVolumeLevelScalar(float* level) override;
  bool RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  bool UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  std::unique_ptr<IKelAudioClient> ActivateAudioClient() override;

  const std::string& SinkName() const { return sinkName_; }
  // The volume and mute last read from the server; what the loopback
  // streams undo (PulseAudioClient).
  float CachedVolume() const { return volume_.load(); }
  bool CachedMuted() const { return muted_.load(); }

  // On the loop thread, lock held: the sink's state; notifies on a change.
  void OnSinkState(bool muted, float volume);
  // With the loop lock held: refreshes the cached state from the server.
  bool RefreshLocked();

 private:
  std::shared_ptr<PulseMainloop> loop_;
  const std::string sinkName_;
  std::atomic<float> volume_{1.0f};
  std::atomic<bool> muted_{false};
  std::vector<IAudioEndpointVolumeCallback*> callbacks_;  // guarded by the loop's lock
};

}  // namespace kelcast
