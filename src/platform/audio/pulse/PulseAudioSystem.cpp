#include "platform/audio/pulse/PulseAudioSystem.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

#include <algorithm>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/audio/pulse/PulseAudioEndpoint.h"

namespace {

// What a server callback needs to find its system again; the system may be
// gone by the time the answer comes.
struct Pending {
  std::weak_ptr<PulseAudioSystem> system;
  pa_subscription_event_type_t kind = PA_SUBSCRIPTION_EVENT_CHANGE;
};

struct ServerAnswer {
  PulseMainloop* loop = nullptr;
  std::string defaultSink;
};

}  // namespace

std::shared_ptr<PulseAudioSystem> PulseAudioSystem::Open(const char* server, std::string& error) {
  std::shared_ptr<PulseMainloop> loop = PulseMainloop::Open(server, "kelcast", error);
  if (!loop) return nullptr;
  std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem(loop));
  PulseMainloop::Lock lock(*loop);
  ServerAnswer answer;
  answer.loop = loop.get();
  pa_operation* op = pa_context_get_server_info(
      loop->Context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* a = static_cast<ServerAnswer*>(userdata);
        if (info && info->default_sink_name) a->defaultSink = info->default_sink_name;
        a->loop->Signal();
      },
      &answer);
  if (!loop->Finish(op)) {
    error = "the sound server did not say which sink is the default";
    return nullptr;
  }
  if (answer.defaultSink.empty()) {
    error = "the sound server has no default sink";
    return nullptr;
  }
  system->defaultSink_ = answer.defaultSink;
  std::weak_ptr<PulseAudioSystem> weak = system;
  loop->SetEventHandler([weak](pa_subscription_event_type_t type, uint32_t index) {
    if (auto s = weak.lock()) s->OnEvent(type, index);
  });
  return system;
}

PulseAudioSystem::~PulseAudioSystem() {
  PulseMainloop::Lock lock(*loop_);
  loop_->SetEventHandler(nullptr);
  for (IMMNotificationClient* c : clients_) c->Release();
  clients_.clear();
}

std::string PulseAudioSystem::DefaultSinkName() {
  PulseMainloop::Lock lock(*loop_);
  return defaultSink_;
}

std::shared_ptr<IKelAudioEndpoint> PulseAudioSystem::GetDefaultAudioEndpoint(EDataFlow flow,
                                                                             ERole) {
  if (flow != eRender) return nullptr;
  PulseMainloop::Lock lock(*loop_);
  if (!loop_->Alive()) return nullptr;
  // Asked afresh: the answer must not lag behind a switch the caller saw.
  ServerAnswer answer;
  answer.loop = loop_.get();
  pa_operation* op = pa_context_get_server_info(
      loop_->Context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* a = static_cast<ServerAnswer*>(userdata);
        if (info && info->default_sink_name) a->defaultSink = info->default_sink_name;
        a->loop->Signal();
      },
      &answer);
  if (!loop_->Finish(op) || answer.defaultSink.empty()) return nullptr;
  defaultSink_ = answer.defaultSink;
  std::shared_ptr<PulseAudioEndpoint> endpoint = endpoints_[defaultSink_].lock();
  if (!endpoint) {
    endpoint = std::make_shared<PulseAudioEndpoint>(loop_, defaultSink_);
    if (!endpoint->RefreshLocked()) return nullptr;
    endpoints_[defaultSink_] = endpoint;
  }
  return endpoint;
}

bool PulseAudioSystem::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (!client) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!loop_->Alive()) return false;
  if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return false;
  client->AddRef();
  clients_.push_back(client);
  return true;
}

bool PulseAudioSystem::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  PulseMainloop::Lock lock(*loop_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return false;
  clients_.erase(it);
  client->Release();
  return true;
}

void PulseAudioSystem::OnEvent(pa_subscription_event_type_t type, uint32_t index) {
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = static_cast<pa_subscription_event_type_t>(type & PA_SUBSCRIPTION_EVENT_TYPE_MASK);
  pa_context* context = loop_->Context();
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    auto* pending = new Pending{weak_from_this(), kind};
    pa_operation* op = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
          std::unique_ptr<Pending> p(static_cast<Pending*>(userdata));
          auto s = p->system.lock();
          if (s && info) s->OnServerInfo(info->default_sink_name ? info->default_sink_name : "");
        },
        pending);
    if (op) pa_operation_unref(op); else delete pending;
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK) return;
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    auto it = sinkNames_.find(index);
    if (it == sinkNames_.end()) return;
    const std::wstring id = KelUtf8::ToWide(it->second);
    sinkNames_.erase(it);
    for (IMMNotificationClient* c : clients_) c->OnDeviceRemoved(id.c_str());
    return;
  }
  auto* pending = new Pending{weak_from_this(), kind};
  pa_operation* op = pa_context_get_sink_info_by_index(
      context, index,
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* p = static_cast<Pending*>(userdata);
        if (eol != 0) {
          delete p;
          return;
        }
        auto s = p->system.lock();
        if (!s || !info || !info->name) return;
        const bool added = p->kind == PA_SUBSCRIPTION_EVENT_NEW;
        s->sinkNames_[info->index] = info->name;
        if (added) {
          const std::wstring id = KelUtf8::ToWide(info->name);
          for (IMMNotificationClient* c : s->clients_) c->OnDeviceAdded(id.c_str());
        }
        s->OnSinkInfo(info->name, info->index, info->mute != 0,
                      static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume))));
      },
      pending);
  if (op) pa_operation_unref(op); else delete pending;
}

void PulseAudioSystem::OnServerInfo(const char* defaultSink) {
  const std::string sink = defaultSink ? defaultSink : "";
  if (sink.empty() || sink == defaultSink_) return;
  KEL_LOG(1) << "default sink is now " << sink;
  defaultSink_ = sink;
  NotifyDefaultChanged(sink);
}

void PulseAudioSystem::NotifyDefaultChanged(const std::string& sink) {
  const std::wstring id = KelUtf8::ToWide(sink);
  for (IMMNotificationClient* c : clients_) {
    for (ERole role : {eConsole, eMultimedia, eCommunications})
      c->OnDefaultDeviceChanged(eRender, role, id.c_str());
  }
}

void PulseAudioSystem::OnSinkInfo(const std::string& name, uint32_t, bool muted, float volume) {
  auto it = endpoints_.find(name);
  if (it == endpoints_.end()) return;
  std::shared_ptr<PulseAudioEndpoint> endpoint = it->second.lock();
  if (!endpoint) {
    endpoints_.erase(it);
    return;
  }
  endpoint->OnSinkState(muted, volume);
}
