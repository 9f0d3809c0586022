// What the loopback recorder and the silent player take from the operating
// system's audio: the default output endpoint, device-change notifications and
// the multimedia thread characteristics. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/IKelAudioEndpoint.h"
#include "platform/audio/IMMNotificationClient.h"

namespace kelcast {

class IKelAudioSystem {
 public:
  virtual ~IKelAudioSystem() = default;
  // Null when there is no such endpoint.
  virtual std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow flow,
                                                                     ERole role) = 0;
  // The system AddRefs the client while it is registered; notifications may
  // come on any thread until Unregister returns.
  [[nodiscard]] virtual bool RegisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  virtual bool UnregisterEndpointNotificationCallback(IMMNotificationClient* client) = 0;
  // Multimedia class of the calling thread ("Capture", "Playback"): a
  // scheduling hint; 0 when not granted. Revert takes what Set returned.
  virtual uintptr_t SetMmThreadCharacteristics(const char* task) = 0;
  virtual void RevertMmThreadCharacteristics(uintptr_t handle) = 0;
  // Makes the output endpoint `id` the default for every role (clients are
  // notified as for a user's switch); false when there is no such endpoint or
  // the back end cannot switch.
  virtual bool SetDefaultAudioEndpoint(const std::wstring& id) {
    (void)id;
    return false;
  }
};

}  // namespace kelcast
