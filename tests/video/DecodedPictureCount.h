// Reads a recorded H.264 elementary stream back with FFmpeg's own demuxer
// and decoder, independently of the receiver that wrote it: how many pictures
// decode, and their size.
#pragma once

#include <string>

namespace kelcast {

struct DecodedPictureCount {
  bool opened = false;  // the file opened and held an H.264 stream
  int width = 0;
  int height = 0;
  int pictures = 0;
  int errors = 0;  // packets the decoder refused

  static DecodedPictureCount OfH264File(const std::string& path);
};

}  // namespace kelcast
