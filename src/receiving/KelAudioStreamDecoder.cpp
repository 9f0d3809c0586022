/*
 * Decodes AAC packets with libavcodec and passes each decoded frame on through Deliver. The
 * decoder is opened by the first packet if Init has not run, and again by a later packet if
 * opening failed. The packet and frame objects are kept between calls, and Uninit releases them
 * with the context.
 */
#include "receiving/KelAudioStreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <cstdio>

#include "frame/KelDiagnostics.h"

namespace kelcast {

KelAudioStreamDecoder::KelAudioStreamDecoder(const std::shared_ptr<FrameListener>& next)
    : KelMediaStreamDecoder(next) {}

KelAudioStreamDecoder::~KelAudioStreamDecoder() {
  // Stop comes first because Uninit frees the packet, frame and context that DecodePacket works
  // with.
  Stop();
  Uninit();
}

bool KelAudioStreamDecoder::Init() {
  Uninit();
  codec_ = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (!codec_) {
    KelDiagnostics::Print("can not find aac decoder\r\n");
    return false;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) {
    KelDiagnostics::Print("can not alloc aac codec context\r\n");
    return false;
  }
  context_->codec_type = AVMEDIA_TYPE_AUDIO;
  context_->codec_id = AV_CODEC_ID_AAC;
  context_->sample_rate = 44100;
  av_channel_layout_uninit(&context_->ch_layout);
  context_->ch_layout = AV_CHANNEL_LAYOUT_STEREO;
  // This is only a preference; the decoder may still deliver another sample format.
  context_->request_sample_fmt = AV_SAMPLE_FMT_S16;
  if (avcodec_open2(context_, codec_, nullptr) < 0) {
    avcodec_free_context(&context_);
    return false;
  }
  return true;
}

void KelAudioStreamDecoder::Uninit() {
  if (packet_) {
    // The bytes belong to DecodePacket's caller, so the packet lets go of them before it is freed.
    packet_->data = nullptr;
    packet_->size = 0;
    av_packet_free(&packet_);
  }
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

void KelAudioStreamDecoder::DecodePacket(unsigned char* data, int length, unsigned int timestamp) {
  if (!context_ && !Init()) return;
  if (!packet_) packet_ = av_packet_alloc();
  if (!packet_ || length <= 0 || !data) return;
  if (frameObserver_) frameObserver_(data, length, timestamp);
  packet_->data = data;
  packet_->size = length;
  const int sent = avcodec_send_packet(context_, packet_);
  // The packet holds no buffer reference, so libavcodec has made its own copy and the caller's
  // pointer can be dropped.
  packet_->data = nullptr;
  packet_->size = 0;
  if (sent < 0) return;
  // One packet can yield no frame or several; all of them get this packet's timestamp.
  for (;;) {
    if (!frame_) frame_ = av_frame_alloc();
    if (!frame_ || avcodec_receive_frame(context_, frame_) < 0) break;
    frame_->pts = static_cast<int64_t>(timestamp);
    auto block = std::make_shared<MediaFrame>(frame_);
    // The frame now belongs to the block; clearing the pointer makes the next round allocate a new
    // one.
    frame_ = nullptr;
    Deliver(block);
  }
}

}  // namespace kelcast
