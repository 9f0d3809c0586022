// The receiver's MP4 writer fed whatever a peer could send as H.264 units and
// AAC frames, with any stamps and picture sizes: it never reads past a unit,
// never crashes in the muxer, and always finishes.
//
// Input: records of [kind u8][stamp u16][length u16][payload]; kind & 3 is
// 0 a video unit (kind & 4: a key frame), 1 an audio frame, 2 a decoded
// picture size (from the first two payload bytes).
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "tools/receiver/Mp4CastWriter.h"

using namespace kelcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    FLAGS_minloglevel = google::GLOG_FATAL;
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)quiet;
  if (size > 65536) return 0;
  Mp4CastWriter writer("/dev/null");
  size_t at = 0;
  uint32_t stampBase = 0;
  while (size - at >= 5) {
    const uint8_t kind = data[at];
    stampBase += static_cast<uint32_t>(data[at + 1] << 8 | data[at + 2]);
    const size_t length = static_cast<size_t>(data[at + 3] << 8 | data[at + 4]);
    at += 5;
    const size_t n = length < size - at ? length : size - at;
    // A copy of exactly the payload, so reading past it is caught.
    std::vector<uint8_t> payload(data + at, data + at + n);
    at += n;
    switch (kind & 3) {
      case 0:
        writer.AddVideoUnit(stampBase, payload.data(), static_cast<uint32_t>(n), (kind & 4) != 0);
        break;
      case 1:
        writer.AddAudioFrame(stampBase, payload.data(), static_cast<uint32_t>(n));
        break;
      case 2:
        if (n >= 2) writer.SetVideoSize(16 + payload[0] * 8, 16 + payload[1] * 8);
        break;
      default:
        break;
    }
  }
  writer.Finish();
  return 0;
}
