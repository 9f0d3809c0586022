// H.264 encoder of the encoder library, over libx264.
//
// Output is Annex B with SPS and PPS in front of every IDR picture, no B
// pictures and no look-ahead, so every picture comes back at once as one
// access unit (units[0]). The rate is m_param.bitrate kbit/s (average), capped
// by a VBV of the same rate and half a second of buffer, which keeps single
// pictures from bursting on a low-latency link. A forced key frame is an IDR.
// The rate is per second of the pictures' time stamps (SetNextTimeStamp, in
// milliseconds): x264 spends m_param.bitrate / m_param.frameRate per picture,
// and when the stamps of the last second show another rate (by more than
// 8 %), the rate given to x264 is scaled so that the bits per second hold.
// Pictures without a stamp are spaced at the nominal rate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "video/BasicH264Encoder.h"

struct x264_t;

namespace kelcast {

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

  // Capture time of the next picture handed to RequestEncodedFrame, in
  // milliseconds (32-bit, wrapping); consumed by that call.
  void SetNextTimeStamp(uint32_t stampMs);
  // Slice threads (the default: one picture in, its units out) or frame
  // threads (x264 holds threads - 1 pictures back, so an encode may return
  // nothing or an earlier picture's unit). Before Open.
  void SetSlicedThreads(bool on) { slicedThreads_ = on; }

  bool IsOpen() const { return codec_ != nullptr; }
  // Whether the last successful encode produced an IDR picture.
  bool LastWasKeyFrame() const { return lastKeyFrame_; }
  // Time stamp (x264's, milliseconds unwrapped) of the picture the last
  // successful encode returned; differs from the one given with frame threads.
  int64_t LastOutputPts() const { return lastOutputPts_; }
  // Parameters the codec runs with (after Open or ReConfig).
  int OpenedBitrateKbps() const { return openedBitrate_; }
  int OpenedThreads() const { return openedThreads_; }

  static constexpr int kMaxUnits = 8;

 private:
  x264_t* codec_ = nullptr;
  int64_t NextPts();
  void MatchRateToStamps();

  static constexpr int64_t kRateWindowMs = 1000;
  static constexpr size_t kRateWindowPictures = 6;
  std::deque<int64_t> recentPts_;  // stamps of the last second
  int appliedBitrate_ = 0;         // what x264 runs with, kbit/s

  int64_t pts_ = -1;           // of the last picture given to x264
  uint32_t pendingStamp_ = 0;
  bool stampPending_ = false;
  uint32_t lastStamp_ = 0;     // the last stamp taken, as given
  int64_t stampTime_ = 0;      // the same, unwrapped
  bool stampKnown_ = false;
  bool slicedThreads_ = true;
  int openedWidth_ = 0;
  int openedHeight_ = 0;
  int openedBitrate_ = 0;
  int openedThreads_ = 0;
  bool lastKeyFrame_ = false;
  int64_t lastOutputPts_ = 0;
};

}  // namespace kelcast
