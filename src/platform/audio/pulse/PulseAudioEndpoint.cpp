/*
 * Keeps a cached volume and mute for one sink and tells registered callbacks when they change. The
 * cache is filled in two ways: the getters ask the server through RefreshLocked and wait, while
 * OnSinkState brings in changes on the loop thread. The loop's lock guards the callback list; the
 * cached values are atomic, so a capture stream can read them without it.
 */
#include "platform/audio/pulse/PulseAudioEndpoint.h"

#include <pulse/introspect.h>
#include <pulse/volume.h>

#include <algorithm>

#include "frame/KelUtf8.h"
#include "platform/audio/pulse/PulseAudioClient.h"

namespace kelcast {

namespace {
struct SinkAnswer {
  PulseMainloop* loop = nullptr;
  bool found = false;
  bool muted = false;
  float volume = 1.0f;
};
}  // namespace

PulseAudioEndpoint::PulseAudioEndpoint(std::shared_ptr<PulseMainloop> loop, std::string sinkName)
    : loop_(std::move(loop)), sinkName_(std::move(sinkName)) {}

PulseAudioEndpoint::~PulseAudioEndpoint() {
  PulseMainloop::Lock lock(*loop_);
  for (IAudioEndpointVolumeCallback* cb : callbacks_) cb->Release();
  callbacks_.clear();
}

std::wstring PulseAudioEndpoint::Id() const { return KelUtf8::ToWide(sinkName_); }

bool PulseAudioEndpoint::RefreshLocked() {
  if (!loop_->Alive()) return false;
  SinkAnswer answer;
  answer.loop = loop_.get();
  pa_operation* op = pa_context_get_sink_info_by_name(
      loop_->Context(), sinkName_.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* a = static_cast<SinkAnswer*>(userdata);
        if (eol == 0 && info) {
          a->found = true;
          a->muted = info->mute != 0;
          // The channels are averaged first, then mapped to an amplitude factor. PulseAudio's
          // scale is cubic, so a sink set to 50% gives 0.5 * 0.5 * 0.5 = 0.125, and 100% gives 1.
          a->volume = static_cast<float>(pa_sw_volume_to_linear(pa_cvolume_avg(&info->volume)));
        }
        if (eol != 0) a->loop->Signal();
      },
      &answer);
  // An unanswered or unknown sink leaves the cached values as they were.
  if (!loop_->Finish(op) || !answer.found) return false;
  volume_.store(answer.volume);
  muted_.store(answer.muted);
  return true;
}

bool PulseAudioEndpoint::GetMute(BOOL* muted) {
  if (!muted) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!RefreshLocked()) return false;
  *muted = muted_.load() ? 1 : 0;
  return true;
}

bool PulseAudioEndpoint::GetMasterVolumeLevelScalar(float* level) {
  if (!level) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!RefreshLocked()) return false;
  *level = volume_.load();
  return true;
}

bool PulseAudioEndpoint::RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  if (!cb) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!loop_->Alive()) return false;
  // A callback is listed once, so its one AddRef is matched by one Release, here or in the
  // destructor.
  if (std::find(callbacks_.begin(), callbacks_.end(), cb) != callbacks_.end()) return false;
  cb->AddRef();
  callbacks_.push_back(cb);
  return true;
}

bool PulseAudioEndpoint::UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  // Notifications run with this lock held, so taking it also waits for one in progress on the loop
  // thread.
  PulseMainloop::Lock lock(*loop_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
  if (it == callbacks_.end()) return false;
  callbacks_.erase(it);
  cb->Release();
  return true;
}

void PulseAudioEndpoint::OnSinkState(bool muted, float volume) {
  // Compared before the stores below, which would otherwise hide the difference.
  const bool changed = muted != muted_.load() || volume != volume_.load();
  volume_.store(volume);
  muted_.store(muted);
  if (!changed) return;
  AUDIO_VOLUME_NOTIFICATION_DATA data;
  data.bMuted = muted ? 1 : 0;
  data.fMasterVolume = volume;
  // The averaged volume is passed as a single channel, whatever number the sink has.
  data.nChannels = 1;
  data.afChannelVolumes[0] = volume;
  for (IAudioEndpointVolumeCallback* cb : callbacks_) cb->OnNotify(&data);
}

std::unique_ptr<IKelAudioClient> PulseAudioEndpoint::ActivateAudioClient() {
  {
    PulseMainloop::Lock lock(*loop_);
    if (!loop_->Alive()) return nullptr;
  }
  // The client keeps this endpoint for the sink's volume.
  return std::make_unique<PulseAudioClient>(loop_, shared_from_this());
}

}  // namespace kelcast
