/*
 * Holds the signal, volume and mute state that clients and tests share, and computes samples on
 * request. It keeps no playing position: each client passes its own to Render, so several streams
 * can read the same signal independently. One mutex guards the state and another the callback
 * list; the setters let go of the first before they notify under the second.
 */
#include "platform/audio/sim/SimAudioDevice.h"

#include <algorithm>
#include <cmath>

#include "frame/KelMath.h"
#include "platform/audio/sim/SimAudioClient.h"

namespace kelcast {

// The parameter has been moved from by then, so volume and mute are read from the config_ member,
// which is declared ahead of them.
SimAudioDevice::SimAudioDevice(Config config)
    : config_(std::move(config)), volume_(config_.volume), muted_(config_.muted) {}

SimAudioDevice::~SimAudioDevice() {
  std::lock_guard<std::mutex> lock(notifyMutex_);
  for (auto* cb : callbacks_) cb->Release();
  callbacks_.clear();
}

bool SimAudioDevice::GetMute(BOOL* muted) {
  if (!muted || Failing()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  *muted = muted_ ? 1 : 0;
  return true;
}

bool SimAudioDevice::GetMasterVolumeLevelScalar(float* level) {
  if (!level || Failing()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  *level = volume_;
  return true;
}

bool SimAudioDevice::RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  if (!cb || Failing()) return false;
  std::lock_guard<std::mutex> lock(notifyMutex_);
  // The list owns one reference per entry, given back on unregistering or in the destructor.
  // Registering the same callback twice makes two entries, each notified and each needing its own
  // removal.
  cb->AddRef();
  callbacks_.push_back(cb);
  return true;
}

bool SimAudioDevice::UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  // Works on a failing device too, so callers can still give up their callbacks.
  std::lock_guard<std::mutex> lock(notifyMutex_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
  if (it == callbacks_.end()) return false;
  callbacks_.erase(it);
  cb->Release();
  return true;
}

int SimAudioDevice::RegisteredVolumeCallbacks() const {
  std::lock_guard<std::mutex> lock(notifyMutex_);
  return static_cast<int>(callbacks_.size());
}

std::unique_ptr<IKelAudioClient> SimAudioDevice::ActivateAudioClient() {
  if (Failing()) return nullptr;
  ++clientsActivated_;
  // shared_from_this needs the device to be owned by a shared_ptr already; the client then keeps
  // the device alive.
  return std::make_unique<SimAudioClient>(shared_from_this());
}

void SimAudioDevice::SetSignal(SimAudioSignal signal) {
  std::lock_guard<std::mutex> lock(mutex_);
  signal_ = std::move(signal);
}

void SimAudioDevice::SetVolume(float level) {
  BOOL muted;
  {
    // The scope ends before Notify, so a callback may read volume or mute from this device without
    // deadlocking.
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = level;
    muted = muted_;
  }
  Notify(muted, level);
}

void SimAudioDevice::SetMute(bool muted) {
  float volume;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    muted_ = muted;
    volume = volume_;
  }
  Notify(muted ? 1 : 0, volume);
}

void SimAudioDevice::Notify(BOOL muted, float volume) {
  // Lives only for the duration of the calls; a callback that needs the values later has to copy
  // them. One channel is reported whatever the device's channel count.
  AUDIO_VOLUME_NOTIFICATION_DATA data{};
  data.bMuted = muted;
  data.fMasterVolume = volume;
  data.nChannels = 1;
  data.afChannelVolumes[0] = volume;
  // Held across the calls so that Unregister waits for a notification in flight.
  std::lock_guard<std::mutex> lock(notifyMutex_);
  // The mutex is not recursive, so a callback must not register or unregister on this device from
  // within OnNotify.
  for (auto* cb : callbacks_) cb->OnNotify(&data);
}

// The caller provides room for frames times channels floats.
void SimAudioDevice::Render(uint64_t position, uint32_t frames, float* out) const {
  const int ch = config_.channels;
  std::lock_guard<std::mutex> lock(mutex_);
  switch (signal_.kind) {
    case SimAudioSignal::Kind::kSilence:
      std::fill(out, out + static_cast<size_t>(frames) * ch, 0.0f);
      return;
    case SimAudioSignal::Kind::kSine: {
      // Radians per frame: 480 Hz at 48000 Hz gives a cycle of 100 frames.
      const double step = 2.0 * KelMath::kPi * signal_.frequency / config_.sampleRate;
      for (uint32_t i = 0; i < frames; ++i) {
        // Phase from the absolute position keeps the sine continuous across packets.
        const double phase = std::fmod(static_cast<double>(position + i) * step, 2.0 * KelMath::kPi);
        const float v = static_cast<float>(signal_.level * std::sin(phase));
        std::fill(out + static_cast<size_t>(i) * ch, out + static_cast<size_t>(i + 1) * ch, v);
      }
      return;
    }
    case SimAudioSignal::Kind::kBuffer: {
      // Counts whole frames, so a trailing partial one is ignored: 5 samples in stereo are 2
      // frames.
      const uint64_t total = signal_.samples.size() / ch;
      for (uint32_t i = 0; i < frames; ++i) {
        uint64_t at = position + i;
        float* dst = out + static_cast<size_t>(i) * ch;
        // With 2 frames looped, position 5 reads frame 1. The test for an empty buffer avoids a
        // division by zero and leaves it silent.
        if (total > 0 && signal_.loop) at %= total;
        if (at < total) {
          std::copy_n(signal_.samples.begin() + static_cast<ptrdiff_t>(at * ch), ch, dst);
        } else {
          std::fill(dst, dst + ch, 0.0f);
        }
      }
      return;
    }
  }
}

}  // namespace kelcast
