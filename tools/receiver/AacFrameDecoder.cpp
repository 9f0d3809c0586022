/*
 * Feeds raw AAC payloads to FFmpeg's decoder and passes what comes out through a resampler that is
 * rebuilt when the decoder's output format changes. Open must succeed before Decode can yield
 * samples, and Decode calls Converter for each decoded frame before converting it. One packet and
 * one frame are allocated in Open and reused, so each is unreferenced after use. Close leaves the
 * object ready for another Open.
 */
#include "tools/receiver/AacFrameDecoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "frame/KelLog.h"

namespace kelcast {

AacFrameDecoder::~AacFrameDecoder() { Close(); }

bool AacFrameDecoder::Open(int sampleRate, int channels) {
  Close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec) {
    KEL_LOG(3) << "can not find aac decoder";
    return false;
  }
  decoder_ = avcodec_alloc_context3(codec);
  if (!decoder_) return false;
  // Raw frames decode with only rate and layout preset, no extradata.
  decoder_->codec_type = AVMEDIA_TYPE_AUDIO;
  decoder_->sample_rate = sampleRate;
  av_channel_layout_default(&decoder_->ch_layout, channels);
  // This is only a request, and the decoder may still put out planar float, so Converter goes by
  // the format of the actual frame.
  decoder_->request_sample_fmt = AV_SAMPLE_FMT_S16;
  packet_ = av_packet_alloc();
  decoded_ = av_frame_alloc();
  if (!packet_ || !decoded_ || avcodec_open2(decoder_, codec, nullptr) < 0) {
    Close();
    return false;
  }
  sampleRate_ = sampleRate;
  channels_ = channels;
  return true;
}

void AacFrameDecoder::Close() {
  if (decoder_) avcodec_free_context(&decoder_);
  if (packet_) av_packet_free(&packet_);
  if (decoded_) av_frame_free(&decoded_);
  // fromFormat_ and fromRate_ may keep old values, because Converter tests converter_ before it
  // compares them.
  swr_free(&converter_);
  av_channel_layout_uninit(&fromLayout_);
}

bool AacFrameDecoder::Converter() {
  // A converter made for another layout would read planes the frame has not got.
  if (converter_ && decoded_->format == fromFormat_ && decoded_->sample_rate == fromRate_ &&
      av_channel_layout_compare(&decoded_->ch_layout, &fromLayout_) == 0) {
    return true;
  }
  if (converter_) {
    KEL_LOG(1) << "aac decoder output changed to " << decoded_->ch_layout.nb_channels
               << " channels at " << decoded_->sample_rate << " Hz";
  }
  swr_free(&converter_);
  av_channel_layout_uninit(&fromLayout_);
  // The decoder's own format (planar float here) to interleaved 16-bit samples.
  AVChannelLayout out{};
  av_channel_layout_default(&out, channels_);
  if (swr_alloc_set_opts2(&converter_, &out, AV_SAMPLE_FMT_S16, sampleRate_,
                          &decoded_->ch_layout, static_cast<AVSampleFormat>(decoded_->format),
                          decoded_->sample_rate, 0, nullptr) < 0 ||
      swr_init(converter_) < 0) {
    swr_free(&converter_);
    return false;
  }
  // The frame's layout goes away with av_frame_unref, so a copy is kept. If copying fails, the
  // converter is dropped too, so none exists without a record of its input.
  if (av_channel_layout_copy(&fromLayout_, &decoded_->ch_layout) < 0) {
    swr_free(&converter_);
    return false;
  }
  fromFormat_ = decoded_->format;
  fromRate_ = decoded_->sample_rate;
  return true;
}

bool AacFrameDecoder::Decode(const uint8_t* payload, uint32_t length,
                             std::vector<int16_t>& samples) {
  samples.clear();
  if (length == 0 || !decoder_) return length == 0;
  if (av_new_packet(packet_, static_cast<int>(length)) < 0) return true;
  // The payload is copied because the packet's own buffer has the padding FFmpeg's bit readers
  // need behind the data.
  std::memcpy(packet_->data, payload, length);
  int rc = avcodec_send_packet(decoder_, packet_);
  av_packet_unref(packet_);
  if (rc < 0) return false;
  while ((rc = avcodec_receive_frame(decoder_, decoded_)) == 0) {
    if (!Converter()) {
      av_frame_unref(decoded_);
      return false;
    }
    const size_t before = samples.size();
    // An upper bound per channel, so the vector is sized for it and trimmed afterwards. With 2
    // channels, a room of 1056 and 1024 converted, it grows by 2112 values and is cut back to
    // 2048.
    const int room = swr_get_out_samples(converter_, decoded_->nb_samples);
    samples.resize(before + static_cast<size_t>(room) * channels_);
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(samples.data() + before)};
    const int got = swr_convert(converter_, out, room,
                                const_cast<const uint8_t**>(decoded_->extended_data),
                                decoded_->nb_samples);
    samples.resize(before + static_cast<size_t>(got > 0 ? got : 0) * channels_);
    av_frame_unref(decoded_);
  }
  return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF;
}

}  // namespace kelcast
