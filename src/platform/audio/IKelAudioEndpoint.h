// One audio output device: its volume control and its streams. Shared by the
// system and the threads that use it.
#pragma once

#include <memory>
#include <string>

#include "platform/WinTypes.h"
#include "platform/audio/IAudioEndpointVolumeCallback.h"
#include "platform/audio/IKelAudioClient.h"

namespace kelcast {

class IKelAudioEndpoint {
 public:
  virtual ~IKelAudioEndpoint() = default;
  virtual std::wstring Id() const = 0;
  [[nodiscard]] virtual bool GetMute(BOOL* muted) = 0;
  [[nodiscard]] virtual bool GetMasterVolumeLevelScalar(float* level) = 0;
  // The endpoint AddRefs the callback while it is registered. OnNotify may
  // come on any thread until Unregister returns.
  [[nodiscard]] virtual bool RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) = 0;
  virtual bool UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) = 0;
  // Null when the endpoint cannot give a stream (gone, failing).
  virtual std::unique_ptr<IKelAudioClient> ActivateAudioClient() = 0;
};

}  // namespace kelcast
