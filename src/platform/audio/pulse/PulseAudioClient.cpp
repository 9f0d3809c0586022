/*
 * Runs one stream on a sink, either recording its monitor or playing to it, as chosen in
 * Initialize. The stream starts corked and carries nothing until Start. When capturing,
 * GetNextPacketSize copies one fragment into packet_, GetBuffer lends it and ReleaseBuffer ends
 * it; when rendering, GetBuffer lends packet_ and ReleaseBuffer sends it to the server. Calls on
 * the stream are made under the loop's lock, while the packet fields belong to the single thread
 * that uses the client.
 */
#include "platform/audio/pulse/PulseAudioClient.h"

#include <pulse/introspect.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "frame/KelLog.h"
#include "platform/audio/pulse/PulseAudioEndpoint.h"

namespace kelcast {

namespace {

struct SinkFormat {
  PulseMainloop* loop = nullptr;
  bool found = false;
  int rate = 0;
  int channels = 0;
  std::string monitor;
};

// The callback runs once with the sink and once more with eol set, and only that last call wakes
// Finish. Finish cancels an operation that timed out, so the callback cannot write to `found`
// after the caller's frame is gone.
bool QuerySinkLocked(PulseMainloop& loop, const std::string& sink, SinkFormat& found) {
  found.loop = &loop;
  pa_operation* op = pa_context_get_sink_info_by_name(
      loop.Context(), sink.c_str(),
      [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
        auto* s = static_cast<SinkFormat*>(userdata);
        if (eol == 0 && info) {
          s->found = true;
          s->rate = static_cast<int>(info->sample_spec.rate);
          s->channels = info->sample_spec.channels;
          if (info->monitor_source_name) s->monitor = info->monitor_source_name;
        }
        if (eol != 0) s->loop->Signal();
      },
      &found);
  return loop.Finish(op) && found.found;
}

uint32_t BytesOf(int64_t hns, int rate, int channels) {
  // 100000 hns at 48000 Hz is 480 frames, which in stereo is 480 * 2 * 4 = 3840 bytes. The floor
  // of one frame keeps a very short duration from asking for zero bytes.
  const int64_t frames = hns * rate / kHnsPerSecond;
  return static_cast<uint32_t>(std::max<int64_t>(1, frames) * channels * 4);
}

}  // namespace

PulseAudioClient::PulseAudioClient(std::shared_ptr<PulseMainloop> loop,
                                   std::shared_ptr<PulseAudioEndpoint> sink)
    : loop_(std::move(loop)), sink_(std::move(sink)) {}

PulseAudioClient::~PulseAudioClient() {
  if (!stream_) return;
  PulseMainloop::Lock lock(*loop_);
  // Disconnecting changes the stream's state, so the callback goes first or it would reach an
  // object being destroyed.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseAudioClient::OnStreamState(pa_stream*, void* self) {
  static_cast<PulseAudioClient*>(self)->loop_->Signal();
}

bool PulseAudioClient::ReadyLocked() const {
  return stream_ && loop_->Alive() && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseAudioClient::GetDevicePeriod(int64_t* defaultPeriodHns) {
  if (!defaultPeriodHns) return false;
  *defaultPeriodHns = kPeriodHns;
  return true;
}

bool PulseAudioClient::GetMixFormat(KelAudioMixFormat* format) {
  if (!format) return false;
  PulseMainloop::Lock lock(*loop_);
  SinkFormat found;
  if (!loop_->Alive() || !QuerySinkLocked(*loop_, sink_->SinkName(), found)) return false;
  format->channels = found.channels;
  format->sampleRate = found.rate;
  format->bitsPerSample = 32;
  format->isFloat = true;
  return true;
}

bool PulseAudioClient::Initialize(bool loopback, int64_t bufferDurationHns,
                                  const KelAudioMixFormat& format) {
  // stream_ stays set when a later step fails, so a client takes one attempt: a second call is
  // refused here.
  if (stream_ || !format.isFloat || format.bitsPerSample != 32 || format.channels <= 0 ||
      format.channels > static_cast<int>(PA_CHANNELS_MAX) || format.sampleRate <= 0) {
    return false;
  }
  PulseMainloop::Lock lock(*loop_);
  SinkFormat found;
  if (!loop_->Alive() || !QuerySinkLocked(*loop_, sink_->SinkName(), found)) return false;
  pa_sample_spec ss{};
  ss.format = PA_SAMPLE_FLOAT32LE;
  ss.rate = static_cast<uint32_t>(format.sampleRate);
  ss.channels = static_cast<uint8_t>(format.channels);
  pa_stream* stream = pa_stream_new(loop_->Context(), loopback ? "kelcast loopback" : "kelcast render",
                                    &ss, nullptr);
  if (!stream) return false;
  // Kept before connecting, so the destructor frees the stream whichever way this method returns.
  stream_ = stream;
  pa_stream_set_state_callback(stream_, &PulseAudioClient::OnStreamState, this);
  loopback_ = loopback;
  channels_ = format.channels;
  rate_ = format.sampleRate;
  pa_buffer_attr attr;
  std::memset(&attr, 0xFF, sizeof attr);  // (uint32_t)-1: the server's choice
  // Corked means no audio moves before Start. The latency flag asks the server to fit the device's
  // own latency to the sizes requested below, instead of adding them on top of it.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  int rc = 0;
  if (loopback) {
    attr.fragsize = BytesOf(kPeriodHns, rate_, channels_);
    attr.maxlength = BytesOf(bufferDurationHns > 0 ? bufferDurationHns : kHnsPerSecond, rate_,
                             channels_);
    const std::string source = found.monitor.empty() ? sink_->SinkName() + ".monitor" : found.monitor;
    rc = pa_stream_connect_record(stream_, source.c_str(), &attr, flags);
  } else {
    attr.tlength = BytesOf(bufferDurationHns > 0 ? bufferDurationHns : kHnsPerSecond, rate_,
                           channels_);
    rc = pa_stream_connect_playback(stream_, sink_->SinkName().c_str(), &attr, flags, nullptr,
                                    nullptr);
  }
  if (rc < 0) return false;
  while (true) {
    // The loop's signal is shared by everything on this connection, so a wake-up says nothing
    // about this stream and the state is read again after each one.
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state) || !loop_->Wait(PulseMainloop::kTimeoutMs)) {
      KEL_LOG(2) << "stream on " << sink_->SinkName() << " did not start";
      return false;
    }
  }
  const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
  const uint32_t frameBytes = static_cast<uint32_t>(channels_) * 4;
  // The server may grant other sizes than those asked for, so the granted one counts: 384000 bytes
  // in stereo are 384000 / 8 = 48000 frames.
  bufferFrames_ = got ? (loopback ? got->maxlength : got->tlength) / frameBytes : 0;
  return true;
}

bool PulseAudioClient::GetBufferSize(uint32_t* frames) {
  if (!frames) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!ReadyLocked()) return false;
  *frames = bufferFrames_;
  return true;
}

bool PulseAudioClient::CorkLocked(bool cork) {
  pa_operation* op = pa_stream_cork(
      stream_, cork ? 1 : 0,
      [](pa_stream*, int, void* self) { static_cast<PulseMainloop*>(self)->Signal(); },
      loop_.get());
  return loop_->Finish(op);
}

bool PulseAudioClient::Reset() {
  PulseMainloop::Lock lock(*loop_);
  if (!ReadyLocked()) return false;
  // A render stream is left as it is, with its queued audio, and the call still succeeds.
  if (!loopback_) return true;
  packetPending_ = false;
  pa_operation* op = pa_stream_flush(
      stream_, [](pa_stream*, int, void* self) { static_cast<PulseMainloop*>(self)->Signal(); },
      loop_.get());
  return loop_->Finish(op);
}

bool PulseAudioClient::Start() {
  PulseMainloop::Lock lock(*loop_);
  return ReadyLocked() && CorkLocked(false);
}

bool PulseAudioClient::Stop() {
  PulseMainloop::Lock lock(*loop_);
  return ReadyLocked() && CorkLocked(true);
}

IKelAudioCaptureClient* PulseAudioClient::GetCaptureClient() {
  return stream_ && loopback_ ? this : nullptr;
}

IKelAudioRenderClient* PulseAudioClient::GetRenderClient() {
  return stream_ && !loopback_ ? this : nullptr;
}

bool PulseAudioClient::GetNextPacketSize(uint32_t* frames) {
  if (!frames || !loopback_) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!ReadyLocked()) return false;
  // A packet not yet released is reported again, so asking twice does not take a second fragment
  // from the stream.
  if (packetPending_) {
    *frames = packetFrames_;
    return true;
  }
  *frames = 0;
  const void* data = nullptr;
  size_t bytes = 0;
  if (pa_stream_peek(stream_, &data, &bytes) < 0) return false;
  // Zero bytes means the buffer is empty; there is then no fragment, and pa_stream_drop must not
  // be called. A null pointer with a size is a hole instead.
  if (bytes == 0) return true;
  const size_t frameBytes = static_cast<size_t>(channels_) * 4;
  const auto count = static_cast<uint32_t>(bytes / frameBytes);
  packet_.resize(static_cast<size_t>(count) * channels_);
  packetFlags_ = 0;
  if (!data) {
    // A hole: the server lost audio before we read it.
    std::fill(packet_.begin(), packet_.end(), 0.0f);
    packetFlags_ = AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY | AUDCLNT_BUFFERFLAGS_SILENT;
  } else {
    // Copied because the pointer is valid only until pa_stream_drop, while the caller keeps the
    // packet until ReleaseBuffer.
    std::memcpy(packet_.data(), data, static_cast<size_t>(count) * frameBytes);
    // Undo the sink's volume, which the recorder applies again.
    const float volume = sink_->CachedVolume();
    // At volume 0.5 a sample of 0.2 arrives as 0.1, and the gain of 2 restores it. A muted or
    // nearly silent sink is left alone: the original level cannot be recovered, and a division by
    // almost zero would blow up the samples.
    if (!sink_->CachedMuted() && volume > 0.0001f && volume != 1.0f) {
      const float gain = 1.0f / volume;
      for (float& s : packet_) s *= gain;
    }
  }
  // Dropped even when it held less than one whole frame, or the next peek would return the same
  // fragment again.
  pa_stream_drop(stream_);
  if (count == 0) return true;
  packetFrames_ = count;
  packetPending_ = true;
  *frames = count;
  return true;
}

bool PulseAudioClient::GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                                 uint64_t* devicePosition) {
  if (!data || !frames || !flags) return false;
  {
    PulseMainloop::Lock lock(*loop_);
    if (!ReadyLocked() || !packetPending_) return false;
  }
  *data = packet_.data();
  *frames = packetFrames_;
  *flags = packetFlags_;
  if (devicePosition) *devicePosition = position_;
  return true;
}

bool PulseAudioClient::ReleaseBuffer(uint32_t frames) {
  // The fragment left the stream when it was copied, so this is bookkeeping only and needs no
  // lock.
  if (!packetPending_ || frames > packetFrames_) return false;
  position_ += frames;
  packetPending_ = false;
  return true;
}

bool PulseAudioClient::GetCurrentPadding(uint32_t* frames) {
  if (!frames || loopback_) return false;
  PulseMainloop::Lock lock(*loop_);
  if (!ReadyLocked()) return false;
  const size_t writable = pa_stream_writable_size(stream_);
  // The size is unsigned, so libpulse reports failure as its largest value, which must not be
  // taken for room.
  if (writable == static_cast<size_t>(-1)) return false;
  // With a buffer of 48000 frames and room for 12000, 36000 are still queued. The server can ask
  // for more than the buffer holds, and the clamp then gives 0 where the subtraction would wrap
  // around.
  const auto room = static_cast<uint32_t>(writable / (static_cast<size_t>(channels_) * 4));
  *frames = room >= bufferFrames_ ? 0 : bufferFrames_ - room;
  return true;
}

bool PulseAudioClient::GetBuffer(uint32_t frames, float** data) {
  // One buffer is lent at a time: a second loan would resize packet_ under the pointer the caller
  // still holds.
  if (!data || loopback_ || frames > bufferFrames_ || lentFrames_ != 0) return false;
  packet_.resize(static_cast<size_t>(frames) * channels_);
  lentFrames_ = frames;
  *data = packet_.data();
  return true;
}

bool PulseAudioClient::ReleaseBuffer(uint32_t frames, uint32_t flags) {
  if (loopback_ || frames > lentFrames_) return false;
  // The loan ends before anything can fail, so a failed write does not block the next GetBuffer.
  lentFrames_ = 0;
  if (frames == 0) return true;
  const size_t bytes = static_cast<size_t>(frames) * channels_ * 4;
  if (flags & AUDCLNT_BUFFERFLAGS_SILENT) std::fill(packet_.begin(), packet_.begin() + frames * channels_, 0.0f);
  PulseMainloop::Lock lock(*loop_);
  if (!ReadyLocked()) return false;
  // With no free callback libpulse copies the samples, so packet_ can be lent again at once.
  if (pa_stream_write(stream_, packet_.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return false;
  position_ += frames;
  return true;
}

}  // namespace kelcast
