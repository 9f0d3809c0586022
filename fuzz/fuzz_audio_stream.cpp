// The receiver's audio port: whatever the pusher sends, in whatever chunks,
// the parser yields the same frames (length, time stamp, payload) or stops at
// the same refused length, and the frames put back behind their headers are
// the stream's own bytes. Every frame then goes through the receiver's AAC
// decoder as it would on the port: whatever it decodes to is whole stereo
// sample frames, and it never reads or writes outside its buffers.
//
// Input: the first byte chooses the bound (bit 0: a small one, so refused
// lengths come often) and the chunk sizes; the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <glog/logging.h>

extern "C" {
#include <libavutil/log.h>
}

#include "frame/ByteOrder.h"
#include "tools/receiver/AacFrameDecoder.h"
#include "tools/receiver/AudioStreamReceiver.h"
#include "tools/receiver/MediaUnitParser.h"

namespace {

constexpr int kRate = AudioStreamReceiver::kSampleRate;
constexpr int kChannels = AudioStreamReceiver::kChannels;

struct Outcome {
  std::vector<std::vector<uint8_t>> wire;  // each frame again as header and payload
  bool failed = false;
  uint32_t refused = 0;
};

Outcome Run(uint32_t bound, const uint8_t* data, size_t size, uint32_t seed,
            AacFrameDecoder* decoder) {
  MediaUnitParser parser(false, bound);
  Outcome out;
  std::vector<int16_t> samples;
  for (size_t at = 0; at < size;) {
    size_t n = size - at;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;
      n = std::min<size_t>(n, 1 + (seed >> 16) % 97);
    }
    const bool intact = parser.Feed(data + at, n);
    at += n;
    MediaUnitParser::Unit u;
    while (parser.Next(u)) {
      std::vector<uint8_t> w(MediaUnitParser::kShortHeaderBytes + u.length);
      ByteOrder::PutBigEndian32(w.data(), u.length);
      ByteOrder::PutBigEndian32(w.data() + 4, u.timeStamp);
      if (u.length > 0) std::memcpy(w.data() + 8, u.payload, u.length);
      if (decoder) {
        decoder->Decode(u.payload, u.length, samples);
        if (samples.size() % kChannels != 0) std::abort();
        if (u.length == 0 && !samples.empty()) std::abort();
      }
      out.wire.push_back(std::move(w));
    }
    if (!intact) {
      out.failed = true;
      out.refused = parser.RefusedLength();
      break;
    }
  }
  return out;
}

}  // namespace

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
  if (!decoder.Open(kRate, kChannels)) std::abort();
  const Outcome whole = Run(bound, stream, length, 0, &decoder);
  const Outcome pieces = Run(bound, stream, length, seed, nullptr);
  if (whole.wire != pieces.wire || whole.failed != pieces.failed ||
      whole.refused != pieces.refused) {
    std::abort();
  }
  size_t at = 0;
  for (const auto& w : whole.wire) {
    if (w.size() > length - at || std::memcmp(w.data(), stream + at, w.size()) != 0) std::abort();
    at += w.size();
  }
  if (whole.failed && (length - at < MediaUnitParser::kShortHeaderBytes || whole.refused <= bound ||
                       ByteOrder::GetBigEndian32(stream + at) != whole.refused)) {
    std::abort();
  }
  return 0;
}
