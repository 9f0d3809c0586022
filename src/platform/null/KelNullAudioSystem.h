// The sound back end when none could be chosen: there is no default endpoint
// and nothing can be registered, so a recorder's capture cycles fail (and
// are retried) instead of recording a synthetic device. Thread-safe.
#pragma once

#include <atomic>
#include <string>

#include "platform/audio/IKelAudioSystem.h"

namespace kelcast {

class KelNullAudioSystem : public IKelAudioSystem {
 public:
  explicit KelNullAudioSystem(std::string reason) : reason_(std::move(reason)) {}

  // Always null; the first call logs why.
  std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow, ERole) override;
  bool RegisterEndpointNotificationCallback(IMMNotificationClient*) override { return false; }
  bool UnregisterEndpointNotificationCallback(IMMNotificationClient*) override { return false; }
  uintptr_t SetMmThreadCharacteristics(const char*) override { return 0; }
  void RevertMmThreadCharacteristics(uintptr_t) override {}

  const std::string& Reason() const { return reason_; }

 private:
  const std::string reason_;
  std::atomic<bool> logged_{false};
};

}  // namespace kelcast
