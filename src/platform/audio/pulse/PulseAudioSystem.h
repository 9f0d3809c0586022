// The sound back end over PulseAudio (the libpulse API, which PipeWire's
// pulse server also speaks). The default output endpoint is the server's
// default sink; its loopback is the sink's monitor source; a change of the
// default sink is a default-device change for the three roles; sinks coming
// and going are devices added and removed; volume and mute changes of a sink
// reach the callbacks registered on its endpoint (PulseAudioEndpoint).
//
// Notifications come on the connection's loop thread and must not call back
// into this system; after Unregister returns none is running or will come.
// Thread characteristics are not granted (0): the server schedules its own
// threads. Thread-safe.
#pragma once

#include <pulse/introspect.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/pulse/PulseMainloop.h"

namespace kelcast {

class PulseAudioEndpoint;

class PulseAudioSystem : public IKelAudioSystem,
                         public std::enable_shared_from_this<PulseAudioSystem> {
 public:
  // `server` null takes the environment's. Null, with `error`, when the
  // server cannot be reached or has no default sink.
  static std::shared_ptr<PulseAudioSystem> Open(const char* server, std::string& error);
  ~PulseAudioSystem() override;  // releases clients still registered

  std::shared_ptr<IKelAudioEndpoint> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) override;
  bool RegisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  bool UnregisterEndpointNotificationCallback(IMMNotificationClient* client) override;
  uintptr_t SetMmThreadCharacteristics(const char*) override { return 0; }
  void RevertMmThreadCharacteristics(uintptr_t) override {}

  // The default sink's name as last seen ("" when unknown).
  std::string DefaultSinkName();
  const std::string& ServerName() const { return loop_->ServerName(); }

 private:
  explicit PulseAudioSystem(std::shared_ptr<PulseMainloop> loop) : loop_(std::move(loop)) {}
  // On the loop thread, lock held:
  void OnEvent(pa_subscription_event_type_t type, uint32_t index);
  void OnServerInfo(const char* defaultSink);
  void OnSinkAnswer(const pa_sink_info* info, bool added);
  void OnSinkInfo(const std::string& name, uint32_t index, bool muted, float volume);
  void NotifyDefaultChanged(const std::string& sink);
  void Track(pa_operation* op);

  std::shared_ptr<PulseMainloop> loop_;
  // All below: guarded by the loop's lock.
  std::string defaultSink_;
  std::vector<IMMNotificationClient*> clients_;
  std::map<std::string, std::weak_ptr<PulseAudioEndpoint>> endpoints_;
  std::map<uint32_t, std::string> sinkNames_;  // index -> name, for removals
  std::vector<pa_operation*> pending_;          // answers this object still waits for
};

}  // namespace kelcast
