/*
 * Decodes AAC frames in order through one libavcodec context into interleaved 16-bit stereo. A
 * refused packet or a frame in an unexpected sample format adds to the error count, and decoding
 * goes on with what follows.
 */
#include "AacTestDecoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

namespace kelcast {

std::vector<int16_t> DecodeAacFrames(const std::vector<std::vector<uint8_t>>& frames,
                                     int* decodeErrors) {
  std::vector<int16_t> out;
  int errors = 0;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->sample_rate = 44100;
  av_channel_layout_default(&ctx->ch_layout, 2);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0) {
    for (const auto& f : frames) {
      // The packet is allocated by libavcodec because decoders may read past the payload and need
      // the padding it adds; the vector has none.
      if (av_new_packet(pkt, static_cast<int>(f.size())) < 0) break;
      std::copy(f.begin(), f.end(), pkt->data);
      if (avcodec_send_packet(ctx, pkt) < 0) ++errors;
      av_packet_unref(pkt);
      // A packet may give no picture of sound yet, so the decoder is drained until it has nothing
      // more to give.
      while (avcodec_receive_frame(ctx, frame) == 0) {
        // The native decoder gives planar float.
        if (frame->format != AV_SAMPLE_FMT_FLTP) {
          ++errors;
          av_frame_unref(frame);
          continue;
        }
        const int ch = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
          for (int c = 0; c < 2; ++c) {
            // For mono, min(1, 0) = 0 repeats the single channel on both sides; channels beyond
            // the second are dropped.
            const float v = reinterpret_cast<const float*>(frame->extended_data[std::min(c, ch - 1)])[i];
            // The upper bound keeps 1.0 at 32767, since 32768 does not fit in 16 bits; -1.0 gives
            // -32768 and 0.5 gives 16384.
            out.push_back(static_cast<int16_t>(std::lround(std::clamp(v, -1.0f, 32767.0f / 32768) * 32768)));
          }
        }
        av_frame_unref(frame);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  if (decodeErrors) *decodeErrors = errors;
  return out;
}

}  // namespace kelcast
