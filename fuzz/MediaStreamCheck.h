// What the two media-port targets check of the receiver's stream splitter:
// the same stream fed whole and in chunks of pseudo-random sizes gives the
// same units (length, sequence, time stamp, payload) or stops at the same
// refused length; the units put back behind their headers are the stream's
// first bytes; and what follows them is a unit not complete yet (all of it
// still buffered) or the header that was refused.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "frame/ByteOrder.h"
#include "tools/receiver/MediaUnitParser.h"

namespace kelcast::MediaStreamCheck {

struct Outcome {
  std::vector<std::vector<uint8_t>> wire;  // each unit again as header and payload
  bool failed = false;
  uint32_t refused = 0;
  size_t buffered = 0;
};

using UnitFn = std::function<void(const MediaUnitParser::Unit& unit, int64_t index)>;

// seed 0 feeds the stream whole; every unit also goes to `onUnit` when set.
inline Outcome Split(bool longHeader, uint32_t bound, const uint8_t* data, size_t size,
                     uint32_t seed, const UnitFn& onUnit) {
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
      if (!longHeader && u.sequence != 0) std::abort();
      std::vector<uint8_t> w(parser.HeaderBytes() + u.length);
      ByteOrder::PutBigEndian32(w.data(), u.length);
      if (longHeader) ByteOrder::PutBigEndian32(w.data() + 4, u.sequence);
      ByteOrder::PutBigEndian32(w.data() + (longHeader ? 8 : 4), u.timeStamp);
      if (u.length > 0) std::memcpy(w.data() + parser.HeaderBytes(), u.payload, u.length);
      if (onUnit) onUnit(u, static_cast<int64_t>(out.wire.size()));
      out.wire.push_back(std::move(w));
    }
    if (!intact) {
      if (parser.Feed(data, 1)) std::abort();  // a broken stream stays broken
      out.failed = true;
      out.refused = parser.RefusedLength();
      break;
    }
  }
  out.buffered = parser.Buffered();
  return out;
}

inline void Agree(const Outcome& whole, const Outcome& pieces, bool longHeader, uint32_t bound,
                  const uint8_t* stream, size_t length) {
  if (whole.wire != pieces.wire || whole.failed != pieces.failed ||
      whole.refused != pieces.refused) {
    std::abort();
  }
  size_t at = 0;
  for (const auto& w : whole.wire) {
    if (w.size() > length - at || std::memcmp(w.data(), stream + at, w.size()) != 0) std::abort();
    at += w.size();
  }
  const size_t headerBytes =
      longHeader ? MediaUnitParser::kLongHeaderBytes : MediaUnitParser::kShortHeaderBytes;
  const size_t rest = length - at;
  if (whole.failed) {
    if (rest < headerBytes || whole.refused <= bound ||
        ByteOrder::GetBigEndian32(stream + at) != whole.refused) {
      std::abort();
    }
    return;
  }
  if (whole.buffered != rest || pieces.buffered != rest) std::abort();
  if (rest >= headerBytes && rest >= headerBytes + ByteOrder::GetBigEndian32(stream + at)) {
    std::abort();  // a complete unit was held back
  }
}

}  // namespace kelcast::MediaStreamCheck
