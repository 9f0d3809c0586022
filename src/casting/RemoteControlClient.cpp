/*
 * Moves the default output to the virtual audio device and back. The audio system object carries
 * the state between the two calls: it is kept only once a switch has succeeded and is dropped on
 * restore, so a second switch or a second restore leaves the default as it is.
 */
#include "casting/RemoteControlClient.h"

#include "frame/KelLog.h"
#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/KelAudioSystemFactory.h"

namespace kelcast {

RemoteControlClient* RemoteControlClient::Instace() {
  static RemoteControlClient instance;
  return &instance;
}

void RemoteControlClient::SetVAudioDefault() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++setCalls_;
  if (system_) return;  // already on the virtual device
  std::shared_ptr<IKelAudioSystem> system = KelAudioSystemFactory::Create();
  if (!system) return;
  auto current = system->GetDefaultAudioEndpoint(eRender, eConsole);
  const std::wstring previous = current ? current->Id() : std::wstring();
  // The device was the default already: nothing is remembered, so a later restore leaves it in
  // place.
  if (previous == kVirtualAudioDeviceId) return;
  if (!system->SetDefaultAudioEndpoint(kVirtualAudioDeviceId)) {
    KEL_LOG(1) << "no virtual audio device, the default output stays";
    return;
  }
  KEL_LOG(1) << "virtual audio device is the default output";
  system_ = std::move(system);
  previous_ = previous;
}

void RemoteControlClient::RestoreDefaultAudio() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++restoreCalls_;
  if (!system_) return;
  // An empty id means there was no default to return to. The state below is cleared even when
  // switching back fails.
  if (!previous_.empty() && !system_->SetDefaultAudioEndpoint(previous_)) {
    KEL_LOG(2) << "the previous default output is gone";
  }
  system_.reset();
  previous_.clear();
}

int RemoteControlClient::SetCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return setCalls_;
}

int RemoteControlClient::RestoreCalls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restoreCalls_;
}

bool RemoteControlClient::Switched() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return system_ != nullptr;
}

}  // namespace kelcast
