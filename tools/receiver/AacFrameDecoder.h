// Decodes raw AAC frames (no ADTS header, no codec configuration record) as
// the audio port carries them, with FFmpeg's AAC decoder preset to the
// stream's rate and channel count, into interleaved 16-bit samples at that
// rate and channel count whatever the decoder puts out: a raw frame may carry
// a program config element that changes the decoder's own layout mid-stream
// (to mono, say), and the samples still come out as the stream's layout.
//
// Not thread-safe: one connection's receiving thread owns it. Open again for
// a new stream; the destructor releases everything.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace kelcast {

class AacFrameDecoder {
 public:
  AacFrameDecoder() = default;
  ~AacFrameDecoder();
  AacFrameDecoder(const AacFrameDecoder&) = delete;
  AacFrameDecoder& operator=(const AacFrameDecoder&) = delete;

  // False (logged) when the decoder cannot be opened.
  [[nodiscard]] bool Open(int sampleRate, int channels);
  void Close();
  // Replaces `samples` with what one frame decodes to (nothing for an empty
  // frame); false when the frame does not decode, with whatever came out
  // before the error left in `samples`.
  bool Decode(const uint8_t* payload, uint32_t length, std::vector<int16_t>& samples);

 private:
  // A converter from the format of the frame just decoded; false when none can be made.
  bool Converter();

  int sampleRate_ = 0;
  int channels_ = 0;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* decoded_ = nullptr;
  SwrContext* converter_ = nullptr;
  // What converter_ converts from.
  AVChannelLayout fromLayout_{};
  int fromFormat_ = -1;
  int fromRate_ = 0;
};

}  // namespace kelcast
