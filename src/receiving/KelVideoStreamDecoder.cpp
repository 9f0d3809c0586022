#include "receiving/KelVideoStreamDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "frame/KelLog.h"

namespace kelcast {

KelVideoStreamDecoder::KelVideoStreamDecoder(const std::shared_ptr<FrameListener>& next)
    : KelMediaStreamDecoder(next) {}

KelVideoStreamDecoder::~KelVideoStreamDecoder() {
  Stop();
  Uninit();
}

bool KelVideoStreamDecoder::Init() {
  Uninit();
  // FFmpeg registers its codecs by itself.
  codec_ = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec_) {
    KEL_LOG(3) << "can not find h.264 decoder";
    return false;
  }
  context_ = avcodec_alloc_context3(codec_);
  if (!context_) {
    KEL_LOG(3) << "can not alloc h.264 codec context";
    return false;
  }
  parser_ = av_parser_init(context_->codec_id);
  if (!parser_) {
    KEL_LOG(3) << "can not init h.264 parser";
    avcodec_free_context(&context_);
    return false;
  }
  if (avcodec_open2(context_, codec_, nullptr) < 0) {
    KEL_LOG(3) << "can not open h.264 codec context";
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&context_);
    return false;
  }
  return true;
}

void KelVideoStreamDecoder::Uninit() {
  if (packet_) {
    packet_->data = nullptr;
    packet_->size = 0;
    av_packet_free(&packet_);
  }
  av_frame_free(&frame_);
  // avcodec_free_context closes the codec as well (avcodec_close is deprecated).
  avcodec_free_context(&context_);
  if (parser_) {
    av_parser_close(parser_);
    parser_ = nullptr;
  }
  unitStarted_ = false;
}

void KelVideoStreamDecoder::DecodePacket(unsigned char* data, int length, unsigned int timestamp) {
  if ((!parser_ || !context_) && !Init()) return;
  if (!packet_) packet_ = av_packet_alloc();
  if (!packet_ || length <= 0 || !data) return;
  const uint8_t* in = data;
  int remaining = length;
  // The parser hands an access unit out only once the next one begins, in a
  // later packet as often as not: a picture takes the timestamp of the packet
  // its first bytes came in, which is the current one only when the unit
  // began inside it.
  if (!unitStarted_) {
    unitStamp_ = timestamp;
    unitStarted_ = true;
  }
  while (remaining > 0) {
    const int used = av_parser_parse2(parser_, context_, &packet_->data, &packet_->size, in,
                                      remaining, AV_NOPTS_VALUE, AV_NOPTS_VALUE, AV_NOPTS_VALUE);
    if (used < 0 || (used == 0 && packet_->size <= 0)) break;  // no progress
    in += used;
    remaining -= used;
    if (packet_->size <= 0) continue;
    packet_->pts = unitStamp_;
    packet_->dts = unitStamp_;
    unitStamp_ = timestamp;  // the next unit begins where this one ended
    if (unitObserver_)
      unitObserver_(packet_->data, packet_->size, static_cast<uint32_t>(packet_->pts),
                    parser_->key_frame == 1);
    if (avcodec_send_packet(context_, packet_) < 0) continue;
    for (;;) {
      if (!frame_) frame_ = av_frame_alloc();
      if (!frame_ || avcodec_receive_frame(context_, frame_) < 0) break;
      if (frame_->pts == AV_NOPTS_VALUE) frame_->pts = frame_->best_effort_timestamp;
      auto picture = std::make_shared<MediaFrame>(frame_);
      frame_ = nullptr;
      Deliver(picture);
    }
  }
}

}  // namespace kelcast
