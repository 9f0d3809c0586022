// The receiver's audio port: the splitter with the 8-byte header, as
// MediaStreamCheck.h says; and every frame goes through the receiver's AAC
// decoder as it would on the port: whatever it decodes to is whole stereo
// sample frames (an empty frame none), however the frames change the
// decoder's own layout, and it never reads or writes outside its buffers.
//
// Input: the first byte chooses the bound (bit 0: a small one, so refused
// lengths come often) and the chunk sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/MediaStreamCheck.h"
#include "tools/receiver/AacFrameDecoder.h"
#include "tools/receiver/AudioStreamReceiver.h"

using namespace kelcast;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  const uint32_t bound = (data[0] & 1) ? 512 : AudioStreamReceiver::kMaxFrameBytes;
  const uint32_t seed = data[0] * 2654435761u | 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  AacFrameDecoder decoder;
  if (!decoder.Open(AudioStreamReceiver::kSampleRate, AudioStreamReceiver::kChannels)) {
    std::abort();
  }
  std::vector<int16_t> samples;
  auto frame = [&](const MediaUnitParser::Unit& u, int64_t) {
    decoder.Decode(u.payload, u.length, samples);
    if (samples.size() % AudioStreamReceiver::kChannels != 0) std::abort();
    if (u.length == 0 && !samples.empty()) std::abort();
  };
  const auto whole = MediaStreamCheck::Split(false, bound, stream, length, 0, frame);
  const auto pieces = MediaStreamCheck::Split(false, bound, stream, length, seed, nullptr);
  MediaStreamCheck::Agree(whole, pieces, false, bound, stream, length);
  return 0;
}
