/*
 * Draws a picture number as bright and dark bars, encodes the drawing as H.264 and recovers the
 * number from decoded planes. An object needs Open before Encode, which paints into picture_,
 * hands the planes to the encoder and joins the returned units into one buffer. The static helpers
 * work without an object: two frame a payload for sending, Paint defines the exact image, and Read
 * and MeanDifference judge a decoded one against it.
 */
#include "tools/receiver/ReverseScreenPattern.h"

#include <cstdlib>
#include <cstring>

#include "frame/ByteOrder.h"
#include "video/X264Encoder.h"

namespace kelcast {

// An fps of zero or less becomes 30, and a bitrate of zero or less is derived from the size:
// 320x240 gives 153600 / 1000 + 200 = 353. The picture buffer is then 115200 bytes.
ReverseScreenPattern::ReverseScreenPattern(int width, int height, int fps, int keyInterval,
                                           int bitrateKbps)
    : width_(width),
      height_(height),
      fps_(fps > 0 ? fps : 30),
      keyInterval_(keyInterval),
      // About two bits a pixel a second: the bars' hard edges stay clean.
      bitrateKbps_(bitrateKbps > 0 ? bitrateKbps : width * height * 2 / 1000 + 200),
      picture_(static_cast<size_t>(width) * height * 3 / 2) {}

ReverseScreenPattern::~ReverseScreenPattern() = default;

bool ReverseScreenPattern::Open() {
  encoder_ = std::make_unique<X264Encoder>();
  S_IKelH264EncoderParam p;
  p.width = width_;
  p.height = height_;
  p.frameRate = fps_;
  p.keyFrameInterval = keyInterval_;
  p.bitrate = bitrateKbps_;
  p.speedPreset = 1;
  p.tune = 1;
  p.profile = 1;
  p.threads = 1;
  if (encoder_->SetParam(p) != IKELH264ENC_RET_SUCCESS) return false;
  return encoder_->Open() == IKELH264ENC_RET_SUCCESS;
}

std::vector<uint8_t> ReverseScreenPattern::Encode(int n) {
  std::vector<uint8_t> unit;
  if (!encoder_ || !encoder_->IsOpen()) return unit;
  // The planes lie back to back: at 320x240 luma starts at 0, U at 76800 and V at 96000. The
  // chroma stride of width / 2 matches the (width + 1) / 2 bytes Paint writes per row just for
  // even widths.
  const size_t luma = static_cast<size_t>(width_) * height_;
  uint8_t* y = picture_.data();
  uint8_t* u = y + luma;
  uint8_t* v = u + luma / 4;
  Paint(n, width_, height_, y, width_, u, width_ / 2, v, width_ / 2);
  unsigned char* planes[3] = {y, u, v};
  // One slot more than kMaxUnits, all null at first, because the loop below stops at the first
  // null pointer.
  unsigned char* units[X264Encoder::kMaxUnits + 1] = {nullptr};
  unsigned int sizes[X264Encoder::kMaxUnits + 1] = {0};
  if (encoder_->RequestEncodedFrame(planes, units, sizes, n == 0) != IKELH264ENC_RET_SUCCESS)
    return unit;
  for (int i = 0; units[i]; ++i) {
    unit.insert(unit.end(), units[i], units[i] + sizes[i]);
    // The returned units belong to this caller and are released once copied.
    std::free(units[i]);
  }
  return unit;
}

void ReverseScreenPattern::AppendHeader(std::vector<uint8_t>& out, int32_t length,
                                        uint32_t timestamp) {
  uint8_t header[8];
  // The cast keeps the bit pattern, so a length of -1 goes out as FF FF FF FF. Length 5 with
  // timestamp 7000 gives 00 00 00 05 00 00 1B 58.
  ByteOrder::PutBigEndian32(header, static_cast<uint32_t>(length));
  ByteOrder::PutBigEndian32(header + 4, timestamp);
  out.insert(out.end(), header, header + 8);
}

void ReverseScreenPattern::AppendPacket(std::vector<uint8_t>& out,
                                        const std::vector<uint8_t>& payload, uint32_t timestamp) {
  AppendHeader(out, static_cast<int32_t>(payload.size()), timestamp);
  out.insert(out.end(), payload.begin(), payload.end());
}

void ReverseScreenPattern::Paint(int n, int width, int height, uint8_t* y, int yStride, uint8_t* u,
                                 int uStride, uint8_t* v, int vStride) {
  for (int row = 0; row < height; ++row) {
    uint8_t* line = y + static_cast<size_t>(row) * yStride;
    for (int col = 0; col < width; ++col) {
      // At width 320 a bar is 20 columns wide: column 19 falls in bar 0, column 20 in bar 1.
      // Picture 5 (binary 101) lights bars 0 and 2. Sixteen bits are drawn, so 65536 looks like 0.
      const int bar = col * kBars / width;
      line[col] = (n >> bar) & 1 ? kBright : kDark;
    }
  }
  for (int row = 0; row < (height + 1) / 2; ++row) {
    std::memset(u + static_cast<size_t>(row) * uStride, kU, static_cast<size_t>((width + 1) / 2));
    std::memset(v + static_cast<size_t>(row) * vStride, kV, static_cast<size_t>((width + 1) / 2));
  }
}

int ReverseScreenPattern::Read(const uint8_t* y, int stride, int width, int height) {
  // The minimum size keeps the sample area below from being empty: a bar 4 columns wide still
  // leaves 2 columns, and a height of 4 leaves 2 rows, so count is not zero.
  if (!y || width < kBars * 4 || height < 4) return -1;
  int n = 0;
  for (int bar = 0; bar < kBars; ++bar) {
    // The middle half of the bar, over the middle half of the height.
    const int left = bar * width / kBars, right = (bar + 1) * width / kBars;
    const int x0 = left + (right - left) / 4, x1 = right - (right - left) / 4;
    long sum = 0, count = 0;
    for (int row = height / 4; row < height * 3 / 4; ++row) {
      for (int col = x0; col < x1; ++col) sum += y[static_cast<size_t>(row) * stride + col];
      count += x1 - x0;
    }
    const long mean = sum / count;
    // The midpoint is 120: a mean above 160 reads as bright, 80 or less as dark. Anything between
    // makes the whole number unreadable, so a damaged picture gives -1 and not a wrong number.
    if (mean > (kDark + kBright) / 2 + 40) {
      n |= 1 << bar;
    } else if (mean > (kDark + kBright) / 2 - 40) {
      return -1;
    }
  }
  return n;
}

double ReverseScreenPattern::MeanDifference(int n, int width, int height,
                                            unsigned char* const* planes, const int* strides) {
  // Chroma sizes round up, so odd decoded sizes can be compared too.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(static_cast<size_t>(cw) * ch),
      v(u.size());
  Paint(n, width, height, y.data(), width, u.data(), cw, v.data(), cw);
  double total = 0;
  long count = 0;
  // The expected planes are packed, with w bytes a row, while the decoded ones step by their own
  // stride; padding at the row ends is not compared.
  auto add = [&](const uint8_t* expected, int w, int h, const unsigned char* got, int stride) {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        total += std::abs(int(expected[static_cast<size_t>(row) * w + col]) -
                          int(got[static_cast<size_t>(row) * stride + col]));
        ++count;
      }
  };
  add(y.data(), width, height, planes[0], strides[0]);
  add(u.data(), cw, ch, planes[1], strides[1]);
  add(v.data(), cw, ch, planes[2], strides[2]);
  // The mean is over samples, so at 320x240 luma supplies 76800 of the 115200 and each chroma
  // plane 19200.
  return count ? total / count : 0.0;
}

}  // namespace kelcast
