/*
 * Reads a file as raw H.264, feeds its video packets to a decoder and counts the pictures that
 * come out. An early return leaves opened false, which tells a failed set-up from a stream that
 * gave no pictures. Deleters on the unique_ptrs free the FFmpeg objects on each way out.
 */
#include "DecodedPictureCount.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>

namespace kelcast {

namespace {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};

}  // namespace

DecodedPictureCount DecodedPictureCount::OfH264File(const std::string& path) {
  DecodedPictureCount count;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), av_find_input_format("h264"), nullptr) < 0) return count;
  // Ownership starts after the open succeeded; a failed open frees the context itself.
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return count;
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) return count;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, CodecFreer> decoder(avcodec_alloc_context3(codec));
  if (!decoder ||
      avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return count;
  }
  count.opened = true;
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  auto drain = [&] {
    // One packet may yield no picture or several, so read until the decoder has none ready. The
    // size kept is the last picture's.
    while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
      ++count.pictures;
      count.width = frame->width;
      count.height = frame->height;
    }
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) < 0) {
      ++count.errors;
    }
    av_packet_unref(packet.get());
    drain();
  }
  // A null packet flushes the decoder; without it, pictures held back for reordering would be
  // missing from the count.
  avcodec_send_packet(decoder.get(), nullptr);
  drain();
  return count;
}

}  // namespace kelcast
