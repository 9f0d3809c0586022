// The sound back end over WASAPI and the multimedia device API (COM). The
// default output endpoint is the device enumerator's default render endpoint
// for the role asked; its loopback is a shared-mode loopback stream, or the
// endpoint's monitor capture endpoint where loopback is refused
// (WasapiAudioClient). Device notifications reach the registered clients
// through one WasapiDeviceNotifier, volume and mute changes of an endpoint
// through its WasapiVolumeNotifier.
//
// SetMmThreadCharacteristics asks AVRT for the multimedia class ("Capture",
// "Playback") and raises the WinMM timer resolution to 1 ms for the calling
// thread's capture or playback loop, so that its sleeps of half a device
// period keep time; Revert, on the same thread, undoes both.
//
// Notifications come on the system's notification threads and must not call
// back into this system; after Unregister returns none is running or will
// come. Thread-safe; any thread may call in (each call joins the thread to
// the multithreaded apartment for its duration).
#pragma once

#include <mmdeviceapi.h>

#include <memory>
#include <string>

#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/wasapi/WasapiApartment.h"
#include "platform/audio/wasapi/WasapiCom.h"

namespace kelcast {

class WasapiDeviceNotifier;

class WasapiAudioSystem : public IKelAudioSystem {
 public:
  // Null, with `error`, when COM or the device enumerator cannot be had, there
  // is no default output device, or device notifications are refused.
  static std::shared_ptr<WasapiAudioSystem> Open(std::string& error);
  ~WasapiAudioSystem() override;  // releases clients still registered
  WasapiAudioSystem(const WasapiAudioSystem&) = delete;
  WasapiAudioSystem& operator=(const WasapiAudioSystem&) = delete;

  // Only eRender has endpoints here (null for other flows).
  std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) override;
  bool RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  bool UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  uintptr_t SetMmThreadCharacteristics(const char* task) override;
  void RevertMmThreadCharacteristics(uintptr_t handle) override;

  static constexpr UINT kTimerResolutionMs = 1;

 private:
  WasapiAudioSystem(std::shared_ptr<WasapiApartment> apartment,
                    ComPtr<IMMDeviceEnumerator> enumerator);

  const std::shared_ptr<WasapiApartment> apartment_;  // first: released last
  const ComPtr<IMMDeviceEnumerator> enumerator_;
  WasapiDeviceNotifier* const notifier_;  // owned reference, registered from Open to the destructor
};

}  // namespace kelcast
