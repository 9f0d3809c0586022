/*
 * Turns blocks of interleaved 16-bit PCM into raw AAC-LC frames through libavcodec. Open only
 * checks its arguments and records rate and channels; SetConfiguration builds the codec context,
 * frame and packet, and Encode calls it when no context exists yet. Encode refills the one reused
 * frame, sends it and takes at most one packet back through ReceiveInto. Close frees what was
 * built, after which Open has to come first again.
 */
#include "audio/KelAacEncoder.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "frame/KelLog.h"

namespace kelcast {

namespace {
// The largest AAC frame: 6144 bits per channel.
constexpr uint32_t kMaxFrameBytesPerChannel = 6144 / 8;
}  // namespace

KelAacEncoder::~KelAacEncoder() { Close(); }

bool KelAacEncoder::Open(uint32_t sampleRate, uint32_t channels, uint32_t* inputSamples,
                         uint32_t* maxOutputBytes) {
  // Done before the checks, so a refused Open leaves the instance closed and not running with its
  // earlier settings.
  Close();
  if (sampleRate == 0 || channels == 0 || channels > 2 || !inputSamples || !maxOutputBytes) {
    return false;
  }
  if (!avcodec_find_encoder_by_name("aac")) {
    KEL_LOG(3) << "no aac encoder";
    return false;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  // Drops settings left from an earlier Open. For stereo the results below are 1024 x 2 = 2048
  // samples and 768 x 2 = 1536 bytes.
  config_ = Configuration{};
  *inputSamples = kFrameLength * channels;
  *maxOutputBytes = kMaxFrameBytesPerChannel * channels;
  open_ = true;
  return true;
}

KelAacEncoder::Configuration* KelAacEncoder::GetCurrentConfiguration() {
  return open_ ? &config_ : nullptr;
}

bool KelAacEncoder::SetConfiguration(const Configuration& config) {
  if (!open_ || config.version != kConfigVersion) return false;
  if (config.mpegVersion != kMpeg4 || config.aacObjectType != kObjectTypeLow ||
      config.outputFormat != kOutputRaw || config.inputFormat != kInputPcm16 ||
      config.useLfe != 0 || config.bitRate == 0) {
    return false;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return false;

  // A codec context cannot be opened a second time with new settings, so each configuration starts
  // a fresh one.
  if (context_) avcodec_free_context(&context_);
  context_ = avcodec_alloc_context3(codec);
  if (!context_) return false;
  context_->sample_rate = static_cast<int>(sampleRate_);
  av_channel_layout_default(&context_->ch_layout, static_cast<int>(channels_));
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  // The configured rate is per channel while the codec wants the total: 64000 with two channels
  // gives 128000.
  context_->bit_rate = static_cast<int64_t>(config.bitRate) * channels_;
  context_->profile = FF_PROFILE_AAC_LOW;
  context_->cutoff = config.bandWidth;
  context_->flags &= ~AV_CODEC_FLAG_GLOBAL_HEADER;  // raw frames, nothing out of band
  context_->time_base = AVRational{1, static_cast<int>(sampleRate_)};
  av_opt_set_int(context_->priv_data, "aac_ms", config.allowMidSide ? 1 : 0, 0);
  av_opt_set_int(context_->priv_data, "aac_tns", config.useTns ? 1 : 0, 0);
  const int rc = avcodec_open2(context_, codec, nullptr);
  // Open has already promised blocks of kFrameLength, so a codec with another frame size cannot be
  // used.
  if (rc < 0 || context_->frame_size != static_cast<int>(kFrameLength)) {
    KEL_LOG(3) << "aac encoder open failed: " << rc;
    avcodec_free_context(&context_);
    return false;
  }

  if (!frame_) frame_ = av_frame_alloc();
  if (!packet_) packet_ = av_packet_alloc();
  if (!frame_ || !packet_) {
    avcodec_free_context(&context_);
    return false;
  }
  // The frame object outlives a reconfiguration. Its old buffers must go first, because
  // av_frame_get_buffer would leak them.
  av_frame_unref(frame_);
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = static_cast<int>(kFrameLength);
  frame_->sample_rate = static_cast<int>(sampleRate_);
  if (av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) < 0 ||
      av_frame_get_buffer(frame_, 0) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  config_ = config;
  nextPts_ = 0;
  return true;
}

int KelAacEncoder::Encode(const int16_t* pcm, uint32_t samples, uint8_t* out, uint32_t outSize) {
  if (!open_ || !pcm || !out) return -1;
  // Covers a caller that never called SetConfiguration, and retries after a failed one, since a
  // failure leaves context_ null.
  if (!context_ && !SetConfiguration(config_)) return -1;
  if (samples > kFrameLength * channels_) return -1;
  // The codec may still hold a reference to the samples of the previous block; this gives the
  // frame its own buffer before they are overwritten.
  if (av_frame_make_writable(frame_) < 0) return -1;

  // Interleaved 16-bit to the codec's planar float; a short block ends in silence.
  const uint32_t frames = samples / channels_;
  for (uint32_t c = 0; c < channels_; ++c) {
    auto* plane = reinterpret_cast<float*>(frame_->data[c]);
    // For stereo, channel 1 reads pcm[1], pcm[3], pcm[5] and so on. The division maps -32768 to
    // -1.0 and 32767 to just below 1.0.
    for (uint32_t i = 0; i < frames; ++i) plane[i] = pcm[i * channels_ + c] / 32768.0f;
    std::fill(plane + frames, plane + kFrameLength, 0.0f);
  }
  frame_->pts = nextPts_;
  // Counted in sample frames, matching the time base of 1 / sampleRate_.
  nextPts_ += kFrameLength;

  int rc = avcodec_send_frame(context_, frame_);
  if (rc == AVERROR(EAGAIN)) {
    // A frame is still waiting to be taken: hand it out; the block is lost.
    return ReceiveInto(out, outSize);
  }
  if (rc < 0) return -1;
  return ReceiveInto(out, outSize);
}

int KelAacEncoder::ReceiveInto(uint8_t* out, uint32_t outSize) {
  const int rc = avcodec_receive_packet(context_, packet_);
  if (rc == AVERROR(EAGAIN)) return 0;
  if (rc < 0) return -1;
  int written = -1;
  // A packet larger than `out` is discarded, not cut, and reported as -1. The unref below runs in
  // either case, so the packet can be reused.
  if (packet_->size > 0 && static_cast<uint32_t>(packet_->size) <= outSize) {
    std::memcpy(out, packet_->data, static_cast<size_t>(packet_->size));
    written = packet_->size;
  }
  av_packet_unref(packet_);
  return written;
}

void KelAacEncoder::Close() {
  if (context_) avcodec_free_context(&context_);
  if (frame_) av_frame_free(&frame_);
  if (packet_) av_packet_free(&packet_);
  open_ = false;
  nextPts_ = 0;
}

}  // namespace kelcast
