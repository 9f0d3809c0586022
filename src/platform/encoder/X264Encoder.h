// H.264 encoder of the encoder library, over libx264.
//
// Output is Annex B with SPS and PPS in front of every IDR picture, no B
// pictures and no look-ahead, so every picture comes back at once as one
// access unit (units[0]). The rate is m_param.bitrate kbit/s (average), capped
// by a VBV of the same rate and half a second of buffer, which keeps single
// pictures from bursting on a low-latency link. A forced key frame is an IDR.
#pragma once

#include <cstdint>

#include "platform/encoder/BasicH264Encoder.h"

struct x264_t;

class X264Encoder : public BasicH264Encoder<unsigned char> {
 public:
  X264Encoder();
  ~X264Encoder() override;

  E_IKELH264ENC_RET Open() override;
  void Close() override;
  E_IKELH264ENC_RET RequestEncodedFrame(unsigned char** planes, unsigned char** units,
                                        unsigned int* sizes, bool forceKeyFrame) override;
  E_IKELH264ENC_RET RequestEncodedFrame(unsigned char* picture, unsigned char** units,
                                        unsigned int* sizes, bool forceKeyFrame) override;
  int ReConfig() override;

  bool IsOpen() const { return codec_ != nullptr; }
  // Whether the last successful encode produced an IDR picture.
  bool LastWasKeyFrame() const { return lastKeyFrame_; }
  // Parameters the codec runs with (after Open or ReConfig).
  int OpenedBitrateKbps() const { return openedBitrate_; }
  int OpenedThreads() const { return openedThreads_; }

  static constexpr int kMaxUnits = 8;

 private:
  x264_t* codec_ = nullptr;
  int64_t pts_ = 0;
  int openedWidth_ = 0;
  int openedHeight_ = 0;
  int openedBitrate_ = 0;
  int openedThreads_ = 0;
  bool lastKeyFrame_ = false;
};
