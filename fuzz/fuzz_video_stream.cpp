// The receiver's video port: whatever the pusher sends, with either header,
// in whatever chunks, the parser yields the same units (length, sequence,
// time stamp, payload) or stops at the same refused length; the units put
// back behind their headers are the stream's own bytes; the Annex B scan of
// each unit only reads inside it; and the receiver's H.264 decoder takes
// every unit as the port would give it, any picture it puts out having a
// size and its planes.
//
// Input: the first byte chooses the header (bit 0: long), the bound (bit 1:
// a small one, so refused lengths come often) and the chunk sizes; the rest
// is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <glog/logging.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "frame/ByteOrder.h"
#include "tools/receiver/AnnexBUnitInfo.h"
#include "tools/receiver/H264UnitDecoder.h"
#include "tools/receiver/MediaUnitParser.h"
#include "tools/receiver/VideoStreamReceiver.h"

namespace {

struct Outcome {
  std::vector<std::vector<uint8_t>> wire;  // each unit again as header and payload
  bool failed = false;
  uint32_t refused = 0;
  size_t buffered = 0;
};

void CheckPicture(const AVFrame* picture, int64_t) {
  if (picture->width <= 0 || picture->height <= 0 || !picture->data[0]) std::abort();
}

Outcome Run(bool longHeader, uint32_t bound, const uint8_t* data, size_t size, uint32_t seed,
            H264UnitDecoder* decoder) {
  MediaUnitParser parser(longHeader, bound);
  Outcome out;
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
      std::vector<uint8_t> w(parser.HeaderBytes() + u.length);
      ByteOrder::PutBigEndian32(w.data(), u.length);
      if (longHeader) ByteOrder::PutBigEndian32(w.data() + 4, u.sequence);
      if (!longHeader && u.sequence != 0) std::abort();
      ByteOrder::PutBigEndian32(w.data() + (longHeader ? 8 : 4), u.timeStamp);
      if (u.length > 0) std::memcpy(w.data() + parser.HeaderBytes(), u.payload, u.length);
      const AnnexBUnitInfo info = AnnexBUnitInfo::Scan(u.payload, u.length);
      // Every start code takes three bytes and a header byte.
      if (info.nalUnits < 0 || static_cast<size_t>(info.nalUnits) * 3 > u.length) std::abort();
      if ((info.idr && info.nalUnits < 1) || (info.parameterSets && info.nalUnits < 2)) std::abort();
      if (decoder && u.length > 0) {
        decoder->Send(u.payload, u.length, static_cast<int64_t>(out.wire.size()));
        decoder->Drain(CheckPicture);
      }
      out.wire.push_back(std::move(w));
    }
    if (!intact) {
      if (parser.Feed(data, 1)) std::abort();  // stays broken
      out.failed = true;
      out.refused = parser.RefusedLength();
      break;
    }
  }
  out.buffered = parser.Buffered();
  if (decoder) decoder->Flush(CheckPicture);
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
  const bool longHeader = data[0] & 1;
  const uint32_t bound = (data[0] & 2) ? 4096 : VideoStreamReceiver::kMaxUnitBytes;
  const uint32_t seed = data[0] * 2654435761u | 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  H264UnitDecoder decoder;
  if (!decoder.Ready()) std::abort();
  const Outcome whole = Run(longHeader, bound, stream, length, 0, &decoder);
  const Outcome pieces = Run(longHeader, bound, stream, length, seed, nullptr);
  if (whole.wire != pieces.wire || whole.failed != pieces.failed ||
      whole.refused != pieces.refused) {
    std::abort();
  }

  // The units are the stream's first bytes, back to back; what follows is
  // either a unit not complete yet or the header that was refused.
  size_t at = 0;
  for (const auto& w : whole.wire) {
    if (w.size() > length - at || std::memcmp(w.data(), stream + at, w.size()) != 0) std::abort();
    at += w.size();
  }
  const size_t headerBytes = longHeader ? MediaUnitParser::kLongHeaderBytes
                                        : MediaUnitParser::kShortHeaderBytes;
  if (whole.failed) {
    if (length - at < headerBytes || whole.refused <= bound ||
        ByteOrder::GetBigEndian32(stream + at) != whole.refused) {
      std::abort();
    }
  } else {
    if (whole.buffered != length - at || pieces.buffered != whole.buffered) std::abort();
    if (length - at >= headerBytes &&
        length - at >= headerBytes + ByteOrder::GetBigEndian32(stream + at)) {
      std::abort();  // a complete unit was held back
    }
  }
  return 0;
}
