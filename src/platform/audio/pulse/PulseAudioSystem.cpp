/*
 * Turns PulseAudio's server and sink events into device notifications and hands out endpoints for
 * the default sink. An event carries only a kind and an index, so OnEvent usually starts a query
 * and returns; the answer arrives later on the loop thread and goes through OnServerInfo or
 * OnSinkAnswer to the clients and endpoints. Track keeps those open queries so that the destructor
 * can cancel them. Callers' own questions wait for their answer instead, and all state is shared
 * under the loop's lock.
 */
#include "platform/audio/pulse/PulseAudioSystem.h"

#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/volume.h>

#include <algorithm>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/audio/pulse/PulseAudioEndpoint.h"

namespace kelcast {

namespace {

struct ServerAnswer {
  PulseMainloop* loop = nullptr;
  std::string defaultSink;
};

// The server's default sink, asked now; "" when it does not answer or has none.
std::string AskDefaultSinkLocked(PulseMainloop& loop) {
  ServerAnswer answer;
  answer.loop = &loop;
  pa_operation* op = pa_context_get_server_info(
      loop.Context(),
      [](pa_context*, const pa_server_info* info, void* userdata) {
        auto* a = static_cast<ServerAnswer*>(userdata);
        // The name belongs to libpulse and is valid only during this call, so it is copied. The
        // signal follows in either case, or the waiting caller would sleep until its timeout.
        if (info && info->default_sink_name) a->defaultSink = info->default_sink_name;
        a->loop->Signal();
      },
      &answer);
  return loop.Finish(op) ? answer.defaultSink : std::string();
}

}  // namespace

std::shared_ptr<PulseAudioSystem> PulseAudioSystem::Open(const char* server, std::string& error) {
  std::shared_ptr<PulseMainloop> loop = PulseMainloop::Open(server, "kelcast", error);
  if (!loop) return nullptr;
  // The constructor is private, which std::make_shared cannot reach.
  std::shared_ptr<PulseAudioSystem> system(new PulseAudioSystem(loop));
  // Declared after `system`, so on an early return the lock is released before the system and the
  // loop are destroyed. Stopping the loop with its lock held would deadlock.
  PulseMainloop::Lock lock(*loop);
  const std::string defaultSink = AskDefaultSinkLocked(*loop);
  if (defaultSink.empty()) {
    error = "the sound server names no default sink";
    return nullptr;
  }
  system->defaultSink_ = defaultSink;
  // Not a strong reference: had the handler been the last owner, the system and
  // with it the loop would be destroyed on the loop's own thread, which libpulse
  // aborts on. The destructor clears the handler under the loop lock, which the
  // loop thread holds while the handler runs, so `raw` outlives every call.
  PulseAudioSystem* raw = system.get();
  loop->SetEventHandler(
      [raw](pa_subscription_event_type_t type, uint32_t index) { raw->OnEvent(type, index); });
  return system;
}

PulseAudioSystem::~PulseAudioSystem() {
  PulseMainloop::Lock lock(*loop_);
  loop_->SetEventHandler(nullptr);
  // Answers still on their way must not reach this object.
  for (pa_operation* op : pending_) {
    // A cancelled operation no longer runs its callback, which holds a plain pointer to this
    // object. The reference is separate and still has to be given back.
    pa_operation_cancel(op);
    pa_operation_unref(op);
  }
  pending_.clear();
  for (IMMNotificationClient* c : clients_) c->Release();
  clients_.clear();
}

std::string PulseAudioSystem::DefaultSinkName() {
  PulseMainloop::Lock lock(*loop_);
  return defaultSink_;
}

std::shared_ptr<IKelAudioEndpoint> PulseAudioSystem::GetDefaultAudioEndpoint(EDataFlow flow,
                                                                             ERole) {
  // Only output is offered; a request for any other flow gets no endpoint.
  if (flow != eRender) return nullptr;
  PulseMainloop::Lock lock(*loop_);
  if (!loop_->Alive()) return nullptr;
  // Asked afresh: the answer must not lag behind a switch the caller saw.
  const std::string sink = AskDefaultSinkLocked(*loop_);
  if (sink.empty()) return nullptr;
  defaultSink_ = sink;
  // The map holds weak references: callers share one endpoint per sink while someone keeps it, and
  // it is made anew after the last one lets go.
  std::shared_ptr<PulseAudioEndpoint> endpoint = endpoints_[defaultSink_].lock();
  if (!endpoint) {
    endpoint = std::make_shared<PulseAudioEndpoint>(loop_, defaultSink_);
    // The first read fills the cached volume and mute, so no endpoint is handed out with its
    // initial values of 1 and unmuted.
    if (!endpoint->RefreshLocked()) return nullptr;
    endpoints_[defaultSink_] = endpoint;
  }
  return endpoint;
}

bool PulseAudioSystem::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  if (!client) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!loop_->Alive()) return false;
  // Listing a client twice would notify it twice and unbalance its reference count.
  if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return false;
  client->AddRef();
  clients_.push_back(client);
  return true;
}

bool PulseAudioSystem::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  // The loop thread holds this lock while it notifies, so once it is taken here no call to the
  // client is still running.
  PulseMainloop::Lock lock(*loop_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return false;
  clients_.erase(it);
  client->Release();
  return true;
}

void PulseAudioSystem::Track(pa_operation* op) {
  if (!op) return;
  // Answered ones go; the rest are cancelled by the destructor.
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                [](pa_operation* o) {
                                  // A running operation must stay listed, since its callback can
                                  // still reach this object. Finished ones are cleared out on each
                                  // new query, which keeps the list short.
                                  if (pa_operation_get_state(o) == PA_OPERATION_RUNNING) return false;
                                  pa_operation_unref(o);
                                  return true;
                                }),
                 pending_.end());
  pending_.push_back(op);
}

void PulseAudioSystem::OnEvent(pa_subscription_event_type_t type, uint32_t index) {
  // The type packs what changed and how it changed into one value, so each part is masked out
  // before comparing.
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
  pa_context* context = loop_->Context();
  if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    Track(pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* self) {
          if (info) {
            static_cast<PulseAudioSystem*>(self)->OnServerInfo(
                info->default_sink_name ? info->default_sink_name : "");
          }
        },
        this));
    // The query is only started here. This runs on the loop thread, which would be waiting for
    // itself if it waited for the answer.
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SINK) return;
  // A sink that is gone cannot be queried any more, so its name comes from sinkNames_, as stored
  // by OnSinkAnswer. An index without a name there has nothing to report.
  if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
    auto it = sinkNames_.find(index);
    if (it == sinkNames_.end()) return;
    const std::wstring id = KelUtf8::ToWide(it->second);
    sinkNames_.erase(it);
    for (IMMNotificationClient* c : clients_) c->OnDeviceRemoved(id.c_str());
    return;
  }
  // A C callback cannot capture, and its one pointer already carries this object, so the added
  // flag is chosen by picking one of two functions.
  const pa_sink_info_cb_t answer =
      kind == PA_SUBSCRIPTION_EVENT_NEW
          ? [](pa_context*, const pa_sink_info* info, int eol, void* self) {
              // The closing call, with eol set, carries no sink.
              if (eol == 0) static_cast<PulseAudioSystem*>(self)->OnSinkAnswer(info, true);
            }
          : [](pa_context*, const pa_sink_info* info, int eol, void* self) {
              if (eol == 0) static_cast<PulseAudioSystem*>(self)->OnSinkAnswer(info, false);
            };
  Track(pa_context_get_sink_info_by_index(context, index, answer, this));
}

void PulseAudioSystem::OnSinkAnswer(const pa_sink_info* info, bool added) {
  if (!info || !info->name) return;
  // Stored on every answer, changes included, so a later removal finds the latest name for the
  // index.
  sinkNames_[info->index] = info->name;
  if (added) {
    const std::wstring id = KelUtf8::ToWide(info->name);
    for (IMMNotificationClient* c : clients_) c->OnDeviceAdded(id.c_str());
  }
  OnSinkInfo(info->name, info->index, info->mute != 0,
             static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume))));
}

void PulseAudioSystem::OnServerInfo(const char* defaultSink) {
  const std::string sink = defaultSink ? defaultSink : "";
  // Server events also come for changes other than the default sink. Comparing with the stored
  // name keeps those from being announced as a switch.
  if (sink.empty() || sink == defaultSink_) return;
  KEL_LOG(1) << "default sink is now " << sink;
  defaultSink_ = sink;
  NotifyDefaultChanged(sink);
}

void PulseAudioSystem::NotifyDefaultChanged(const std::string& sink) {
  const std::wstring id = KelUtf8::ToWide(sink);
  for (IMMNotificationClient* c : clients_) {
    // PulseAudio has one default sink for all uses, so each client gets three calls, one per role,
    // with the same id.
    for (ERole role : {eConsole, eMultimedia, eCommunications})
      c->OnDefaultDeviceChanged(eRender, role, id.c_str());
  }
}

void PulseAudioSystem::OnSinkInfo(const std::string& name, uint32_t, bool muted, float volume) {
  auto it = endpoints_.find(name);
  if (it == endpoints_.end()) return;
  std::shared_ptr<PulseAudioEndpoint> endpoint = it->second.lock();
  if (!endpoint) {
    // The endpoint's last owner is gone, so the stale entry is cleared when the sink next reports
    // something.
    endpoints_.erase(it);
    return;
  }
  endpoint->OnSinkState(muted, volume);
}

}  // namespace kelcast
