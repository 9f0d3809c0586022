// The simulated audio system: a list of virtual output devices, one of them
// the default. Switching the default notifies the registered clients on the
// calling thread (it plays the system's notification thread). Thread-safe.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/sim/SimAudioDevice.h"

namespace kelcast {

class SimAudioSystem : public IKelAudioSystem {
 public:
  SimAudioSystem() = default;
  ~SimAudioSystem() override;  // releases clients still registered

  // IKelAudioSystem
  std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) override;
  bool RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  bool UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  uintptr_t SetMmThreadCharacteristics(const char* task) override;
  void RevertMmThreadCharacteristics(uintptr_t handle) override;
  bool SetDefaultAudioEndpoint(const std::wstring& id) override { return SetDefaultDevice(id); }

  // Adds a device; the first one added becomes the default.
  std::shared_ptr<SimAudioDevice> AddDevice(SimAudioDevice::Config config);
  // Makes another device the default and notifies for the three roles.
  bool SetDefaultDevice(const std::wstring& id);
  std::shared_ptr<SimAudioDevice> DefaultDevice() const;

  int RegisteredClients() const;
  int ThreadCharacteristicsSet(const std::string& task) const;
  int ThreadCharacteristicsHeld() const { return held_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimAudioDevice>> devices_;  // guarded by mutex_
  std::shared_ptr<SimAudioDevice> default_;               // guarded by mutex_
  std::map<std::string, int> tasks_;                      // guarded by mutex_
  std::atomic<int> held_{0};
  mutable std::mutex notifyMutex_;                        // held while notifying
  std::vector<IMMNotificationClient*> clients_;           // guarded by notifyMutex_
};

}  // namespace kelcast
