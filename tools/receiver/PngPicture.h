// One decoded picture kept as RGB and written as a PNG file (FFmpeg's PNG
// encoder). Take copies the picture out of the decoder's frame at once, so
// the receiving thread can go on; Write comes later from any thread.
// Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct AVFrame;

namespace kelcast {

class PngPicture {
 public:
  // Keeps an I420 picture (planes and strides of `picture`); false for
  // another pixel format.
  bool Take(const AVFrame* picture);
  bool Empty() const;
  // Writes the kept picture; false (logged) when there is none or a step fails.
  bool Write(const std::string& path) const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> rgb_;  // R,G,B per pixel, rows tightly packed
};

}  // namespace kelcast
