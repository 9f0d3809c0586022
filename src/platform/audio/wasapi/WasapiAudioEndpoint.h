// One WASAPI output endpoint (IMMDevice): its endpoint volume and mute, with
// change callbacks through one registered WasapiVolumeNotifier, and shared-
// mode streams on it (WasapiAudioClient). For the streams' monitor fall-back
// it also finds the capture endpoint that records what it plays.
//
// Created by WasapiAudioSystem; always held by a shared_ptr. Thread-safe.
#pragma once

#include <mmdeviceapi.h>
#include <endpointvolume.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/audio/IKelAudioEndpoint.h"
#include "platform/audio/wasapi/WasapiApartment.h"
#include "platform/audio/wasapi/WasapiCom.h"

namespace kelcast {

class WasapiVolumeNotifier;

class WasapiAudioEndpoint : public IKelAudioEndpoint,
                            public std::enable_shared_from_this<WasapiAudioEndpoint> {
 public:
  // Null when the device gives no identifier.
  static std::shared_ptr<WasapiAudioEndpoint> Create(std::shared_ptr<WasapiApartment> apartment,
                                                     ComPtr<IMMDeviceEnumerator> enumerator,
                                                     ComPtr<IMMDevice> device);
  ~WasapiAudioEndpoint() override;  // releases callbacks still registered

  std::wstring Id() const override { return id_; }
  // The device's friendly name ("Speakers (...)", "Null Output").
  const std::wstring& Name() const { return name_; }
  bool GetMute(BOOL* muted) override;
  bool GetMasterVolumeLevelScalar(float* level) override;
  bool RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  bool UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) override;
  std::unique_ptr<IKelAudioClient> ActivateAudioClient() override;

  // The active capture endpoint named "Monitor of <Name()>", or, when there is
  // none and exactly one capture endpoint is a monitor, that one; null
  // otherwise. `name` gets its friendly name.
  ComPtr<IMMDevice> FindMonitor(std::wstring* name);

  // The friendly name of `device`, "" when it has none.
  static std::wstring FriendlyName(IMMDevice* device);

 private:
  WasapiAudioEndpoint(std::shared_ptr<WasapiApartment> apartment,
                      ComPtr<IMMDeviceEnumerator> enumerator, ComPtr<IMMDevice> device,
                      std::wstring id, std::wstring name);
  // The endpoint volume, activated on first use; null when the device has none.
  IAudioEndpointVolume* VolumeLocked();

  const std::shared_ptr<WasapiApartment> apartment_;  // first: released last
  const ComPtr<IMMDeviceEnumerator> enumerator_;
  const ComPtr<IMMDevice> device_;
  const std::wstring id_;
  const std::wstring name_;
  std::mutex mutex_;
  ComPtr<IAudioEndpointVolume> volume_;   // guarded by mutex_
  bool volumeTried_ = false;              // guarded by mutex_
  WasapiVolumeNotifier* notifier_;        // owned reference; its list has its own lock
  bool notifierRegistered_ = false;       // guarded by mutex_
};

}  // namespace kelcast
