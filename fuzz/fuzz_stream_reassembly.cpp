// The stream decoders' packet reassembly: whatever arrives, in whatever
// chunks, it yields the same packets (payload, timestamp, and the empty
// ones), keeps the zero padding behind every payload, and never reads or
// writes outside what it was given or allocated.
//
// Input: the first byte seeds the chunk sizes, the rest is the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <glog/logging.h>

#include "receiving/KelMediaStreamDecoder.h"

using namespace kelcast;

namespace {

struct Packet {
  std::vector<uint8_t> payload;
  unsigned timestamp;
  bool operator==(const Packet& o) const { return payload == o.payload && timestamp == o.timestamp; }
};

class Collector : public KelMediaStreamDecoder {
 public:
  // A low bound, so refused lengths come often and cost no large allocation.
  Collector() : KelMediaStreamDecoder(nullptr) { SetMaxPacketLength(kBound); }
  static constexpr int32_t kBound = 4096;
  bool Init() override { return true; }
  void Uninit() override {}
  void DecodePacket(unsigned char* data, int length, unsigned int timestamp) override {
    if (length < 0 || (length > 0 && !data) || (length == 0 && data)) std::abort();
    for (int i = 0; i < kPadding; ++i)
      if (data && data[length + i] != 0) std::abort();
    packets.push_back({data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>(), timestamp});
  }
  std::vector<Packet> packets;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;  // oversized packets log; keep the run quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  uint32_t rng = data[0] * 2654435761u + 1;
  const uint8_t* stream = data + 1;
  const size_t length = size - 1;

  Collector whole;
  whole.Reassemble(stream, static_cast<int>(length));

  Collector chunked;
  for (size_t pos = 0; pos < length;) {
    rng = rng * 1103515245u + 12345u;
    size_t n = 1 + (rng >> 16) % 64;
    if (n > length - pos) n = length - pos;
    chunked.Reassemble(stream + pos, static_cast<int>(n));
    pos += n;
  }
  if (!(whole.packets == chunked.packets)) std::abort();
  return 0;
}
