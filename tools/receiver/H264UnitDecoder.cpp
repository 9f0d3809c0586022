/*
 * Turns numbered H.264 access units into pictures through FFmpeg's send and receive calls. The
 * owner checks Ready() first, then follows each Send with Drain and ends with Flush; the unit's
 * number goes in as the pts and comes back with the picture. One packet and one frame are reused
 * throughout.
 */
#include "tools/receiver/H264UnitDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace kelcast {

H264UnitDecoder::H264UnitDecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!codec) return;
  context_ = avcodec_alloc_context3(codec);
  if (!context_) return;
  // One thread and low delay: each unit gives its picture at once.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // A failed open frees the context and nulls the pointer, which Ready() tests.
  if (avcodec_open2(context_, codec, nullptr) < 0) avcodec_free_context(&context_);
  packet_ = av_packet_alloc();
  frame_ = av_frame_alloc();
}

H264UnitDecoder::~H264UnitDecoder() {
  av_frame_free(&frame_);
  av_packet_free(&packet_);
  avcodec_free_context(&context_);
}

bool H264UnitDecoder::Send(const uint8_t* payload, uint32_t size, int64_t unitIndex) {
  // The unit's number rides along as the packet's pts.
  packet_->data = const_cast<uint8_t*>(payload);
  packet_->size = static_cast<int>(size);
  packet_->pts = unitIndex;
  packet_->dts = unitIndex;
  const int sent = avcodec_send_packet(context_, packet_);
  packet_->data = nullptr;
  packet_->size = 0;
  return sent >= 0;
}

void H264UnitDecoder::Flush(const PictureFn& picture) {
  // The null packet starts draining; the decoder refuses any later Send.
  avcodec_send_packet(context_, nullptr);
  Drain(picture);
}

void H264UnitDecoder::Drain(const PictureFn& picture) {
  while (avcodec_receive_frame(context_, frame_) >= 0) {
    if (picture) picture(frame_, frame_->pts);
    av_frame_unref(frame_);
  }
}

}  // namespace kelcast
