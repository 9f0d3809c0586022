/*
 * Runs the loop that takes PCM packets from the queue, resamples them, cuts the result into fixed
 * encoder blocks and passes each AAC frame to the pusher. EncodePacket opens the resampler and
 * encoder through Init when the input format changes or nothing is open. Errors lead to Close,
 * which clears ready_, so the next packet opens everything again. Samples short of a full block
 * stay in pcmBuffer_ between packets, with pcmFill_ marking how far it is filled.
 */
#include "audio/KelMediaAudioEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "audio/KelAudioWait.h"
#include "audio/KelMediaAudioPusher.h"
#include "frame/KelLog.h"

namespace kelcast {

namespace {
constexpr int kInitRetryMs = 100;
constexpr int kDropMs = 25;
}  // namespace

KelMediaAudioEncoder::KelMediaAudioEncoder(KelMediaAudioPusher* pusher) : listener_(pusher) {}

// Stop goes first because the loop uses the buffers and codec that Close releases.
KelMediaAudioEncoder::~KelMediaAudioEncoder() {
  Stop();
  Close();
}

bool KelMediaAudioEncoder::Start() {
  // Refused while the loop runs, so that a second Start does not empty the queue under it.
  if (Running()) return false;
  queue_.ClearFrames();
  return Thread::Start();
}

void KelMediaAudioEncoder::Stop() {
  // The flag is cleared before the abort: a loop woken from PopFrame then finds Working() false
  // and leaves, where the other order could send it round again.
  StopWorking();
  queue_.Abort();
  Thread::Stop();
}

bool KelMediaAudioEncoder::Init(const Format& format) {
  Close();
  if (format.sampleRate <= 0 || format.channels <= 0) return false;

  AVChannelLayout outLayout{};
  AVChannelLayout inLayout{};
  av_channel_layout_default(&outLayout, kOutputChannels);
  av_channel_layout_default(&inLayout, format.channels == 2 ? 2 : 1);
  if (swr_alloc_set_opts2(&resampler_, &outLayout, AV_SAMPLE_FMT_S16, kOutputRate, &inLayout,
                          AV_SAMPLE_FMT_S16, format.sampleRate, 0, nullptr) < 0 ||
      swr_init(resampler_) < 0) {
    KEL_LOG(3) << "resampler init failed, rate " << format.sampleRate;
    swr_free(&resampler_);
    return false;
  }

  if (!aac_.Open(kOutputRate, kOutputChannels, &inputSamples_, &maxOutputBytes_)) {
    swr_free(&resampler_);
    return false;
  }
  // Points at the encoder's own configuration, so the edits below are made in place and
  // SetConfiguration then applies them.
  KelAacEncoder::Configuration* config = aac_.GetCurrentConfiguration();
  bool configured = false;
  if (config && config->version == KelAacEncoder::kConfigVersion) {
    config->mpegVersion = KelAacEncoder::kMpeg4;
    config->aacObjectType = KelAacEncoder::kObjectTypeLow;
    config->allowMidSide = 1;
    config->useLfe = 0;
    config->useTns = 1;
    config->bitRate = 64000;
    config->bandWidth = 32000;
    config->quantQual = 100;
    config->outputFormat = KelAacEncoder::kOutputRaw;
    config->inputFormat = KelAacEncoder::kInputPcm16;
    config->shortCtl = KelAacEncoder::kShortCtlNormal;
    configured = aac_.SetConfiguration(*config);
  }
  if (!configured) {
    aac_.Close();
    swr_free(&resampler_);
    return false;
  }

  pcmFill_ = 0;
  // inputSamples_ already counts both channels, so only the sample size is left to multiply: 2048
  // samples x 2 bytes = 4096.
  pcmBytes_ = static_cast<int>(inputSamples_) * 2;
  resampleBuffer_.assign(kResampleBytes, 0);
  pcmBuffer_.assign(static_cast<size_t>(pcmBytes_), 0);
  aacBuffer_.assign(maxOutputBytes_, 0);
  ready_ = true;
  ++opens_;
  return true;
}

void KelMediaAudioEncoder::Close() {
  aac_.Close();
  resampleBuffer_.clear();
  pcmBuffer_.clear();
  aacBuffer_.clear();
  swr_free(&resampler_);
  ready_ = false;
  pcmFill_ = 0;
}

void KelMediaAudioEncoder::WorkingFunc() {
  KEL_LOG(1) << "AudioEncoder thread start";
  // Forgets the format of an earlier run, so the first packet with a real format counts as a
  // change and opens the encoder.
  format_ = Format{};
  while (Working()) {
    std::shared_ptr<KelMediaFrame> packet;
    if (!queue_.PopFrame(packet) || !packet) continue;
    EncodePacket(packet);
  }
  Close();
  KEL_LOG(1) << "AudioEncoder thread end";
}

void KelMediaAudioEncoder::EncodePacket(const std::shared_ptr<KelMediaFrame>& packet) {
  // The packet's frame count is not compared, so packets of varying length do not cause a re-open.
  // A real change discards the unfinished block through Close.
  if (packet->channels != format_.channels || packet->sampleRate != format_.sampleRate) {
    format_ = Format{packet->channels, packet->frames, packet->sampleRate};
    Close();
  }
  // The packet is given up when opening fails. format_ is kept, so the next one tries again
  // because ready_ is still false.
  if (!ready_ && !Init(format_)) {
    KelAudioWait::SleepWhileWorking(*this, kInitRetryMs);
    return;
  }
  const int channels = format_.channels == 2 ? 2 : 1;
  const int frameBytes = 2 * channels;
  // Trusts the smaller of the stated count and what the bytes hold: a stereo packet of 1000 bytes
  // gives at most 250 frames.
  int frames = std::min(packet->frames, packet->length / frameBytes);
  if (frames <= 0 || !packet->data) return;

  // Feed the resampler at most 50 ms of input at a time, so that its output
  // always fits the 100 ms buffer and nothing stays behind in it.
  const int chunkFrames = std::max(1, format_.sampleRate / 20);
  const uint8_t* in = packet->data;
  while (frames > 0 && ready_) {
    // At 48000 Hz a chunk is 2400 frames, which become about 2205 output frames, half of what the
    // buffer holds.
    const int take = std::min(frames, chunkFrames);
    const uint8_t* inPlanes[1] = {in};
    uint8_t* outPlanes[1] = {resampleBuffer_.data()};
    const int out = swr_convert(resampler_, outPlanes, kResampleFrames, inPlanes, take);
    in += take * frameBytes;
    frames -= take;
    if (out < 0) {
      KEL_LOG(2) << "resample failed: " << out;
      Close();
      return;
    }
    // Collect exactly one encoder block before each encode.
    const int n = out * kOutputChannels * 2;
    int done = 0;
    while (done < n) {
      // With 4096-byte blocks and an empty buffer, 8820 resampled bytes are taken as 4096, 4096
      // and 628. The last 628 wait there for the next chunk or packet.
      const int piece = std::min(n - done, pcmBytes_ - pcmFill_);
      std::memcpy(pcmBuffer_.data() + pcmFill_, resampleBuffer_.data() + done,
                  static_cast<size_t>(piece));
      pcmFill_ += piece;
      done += piece;
      if (pcmFill_ < pcmBytes_) continue;
      pcmFill_ = 0;
      const int bytes = aac_.Encode(reinterpret_cast<const int16_t*>(pcmBuffer_.data()),
                                    inputSamples_, aacBuffer_.data(), maxOutputBytes_);
      if (bytes < 0) {
        KEL_LOG(2) << "aac encode failed: " << bytes;
        Close();  // the next packet re-opens it
        return;
      }
      // Zero bytes means the encoder is still filling its look-ahead, so there is no frame to pass
      // on yet.
      if (bytes > 0) Deliver(aacBuffer_.data(), bytes, *packet);
    }
  }
}

void KelMediaAudioEncoder::Deliver(const uint8_t* aac, int bytes, const KelMediaFrame& packet) {
  auto frame = std::make_shared<KelMediaFrame>(bytes);
  if (!frame->data) return;
  std::memcpy(frame->data, aac, static_cast<size_t>(bytes));
  frame->length = bytes;
  // These fields describe the PCM packet, not the 44100 Hz stereo output. Frames completed by the
  // same packet share its time stamp.
  frame->channels = packet.channels;
  frame->frames = packet.frames;
  frame->sampleRate = packet.sampleRate;
  frame->timeStamp = packet.timeStamp;
  ++framesEncoded_;
  // The checks run left to right, so PushFrame is reached only once there is room; a null listener
  // takes the drop path.
  if (listener_ && KelAudioWait::TakesFrames(*listener_) &&
      KelAudioWait::WaitForRoom(*this, *listener_, kAudioQueueCapacity) &&
      listener_->PushFrame(frame)) {
    return;
  }
  // A dropped frame has also been counted in framesEncoded_. The pause slows the loop while nobody
  // takes its frames.
  ++framesDropped_;
  KelAudioWait::SleepWhileWorking(*this, kDropMs);
}

}  // namespace kelcast
