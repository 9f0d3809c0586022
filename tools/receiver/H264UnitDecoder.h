// One video connection's H.264 decoder (FFmpeg's, one thread, low delay):
// every payload of the video port is one whole access unit in Annex B form,
// so each goes in as one packet, numbered by the caller; each picture comes
// out with the number of the unit it was decoded from.
//
// Not thread-safe: the receiving thread owns it. The picture callback runs
// inside Drain and Flush; the picture is valid during the call only.
#pragma once

#include <cstdint>
#include <functional>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelcast {

class H264UnitDecoder {
 public:
  using PictureFn = std::function<void(const AVFrame* picture, int64_t unitIndex)>;

  H264UnitDecoder();
  ~H264UnitDecoder();
  H264UnitDecoder(const H264UnitDecoder&) = delete;
  H264UnitDecoder& operator=(const H264UnitDecoder&) = delete;

  // False when FFmpeg's decoder could not be opened.
  bool Ready() const { return context_ && packet_ && frame_; }
  // Hands one access unit to the decoder; false when it refused the unit.
  bool Send(const uint8_t* payload, uint32_t size, int64_t unitIndex);
  // Every picture ready so far.
  void Drain(const PictureFn& picture);
  // End of stream: the pictures still held come out.
  void Flush(const PictureFn& picture);

 private:
  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace kelcast
