// The device's screen as the receiver emulator casts it back: numbered bars
// that survive H.264 and can be read again from decoded planes, encoded with
// x264 into the device's length-and-timestamp packets.
//
// Picture n: 16 vertical bars, bar i bright when bit i of n is set, dark
// otherwise; the chroma planes are flat (kU, kV). Read() recovers n from a
// decoded luma plane; Paint() gives the exact planes to compare against.
// One thread uses an object; the static helpers are free of state.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kelcast {

class X264Encoder;

class ReverseScreenPattern {
 public:
  static constexpr int kBars = 16;
  static constexpr uint8_t kDark = 40;
  static constexpr uint8_t kBright = 200;
  static constexpr uint8_t kU = 90;
  static constexpr uint8_t kV = 170;

  // width and height even; an IDR every keyInterval pictures (and the first).
  ReverseScreenPattern(int width, int height, int fps, int keyInterval = 30, int bitrateKbps = 0);
  ~ReverseScreenPattern();
  ReverseScreenPattern(const ReverseScreenPattern&) = delete;
  ReverseScreenPattern& operator=(const ReverseScreenPattern&) = delete;

  bool Open();
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The Annex B access unit of picture n; pictures must be asked in order.
  // Empty on an encoder failure.
  std::vector<uint8_t> Encode(int n);

  // Appends one packet header (length signed, timestamp, both big-endian).
  static void AppendHeader(std::vector<uint8_t>& out, int32_t length, uint32_t timestamp);
  // Appends header and payload.
  static void AppendPacket(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload,
                           uint32_t timestamp);

  static void Paint(int n, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                    int uStride, uint8_t* v, int vStride);
  // The number painted into a decoded luma plane, or -1 when a bar is unclear.
  static int Read(const uint8_t* y, int stride, int width, int height);
  // Mean absolute difference of decoded planes from picture n's exact planes.
  static double MeanDifference(int n, int width, int height, unsigned char* const* planes,
                               const int* strides);

 private:
  const int width_;
  const int height_;
  const int fps_;
  const int keyInterval_;
  const int bitrateKbps_;
  std::unique_ptr<X264Encoder> encoder_;
  std::vector<uint8_t> picture_;  // packed I420
};

}  // namespace kelcast
