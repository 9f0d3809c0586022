// Shared pieces of the receiving-chain and reverse-screen tests: a frame sink
// standing for the next stage, and the pattern stream as packets.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/KelListeners.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace kelcast {

namespace receiving_test {

// The next stage of a decoder under test: a queue the test pops from.
using FrameSink = IKelMediaStreamListener<std::shared_ptr<MediaFrame>>;

// Pops what a decoder delivered: (pts, bar number) per picture.
inline std::vector<std::pair<int64_t, int>> DrainPictures(FrameSink& sink, size_t expected,
                                                         int timeoutMs = 10000) {
  std::vector<std::pair<int64_t, int>> out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (out.size() < expected && std::chrono::steady_clock::now() < deadline) {
    if (sink.QueuedFrames() == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    std::shared_ptr<MediaFrame> f;
    if (!sink.PopFrame(f)) continue;
    const AVFrame* a = f->frame;
    out.emplace_back(a->pts, ReverseScreenPattern::Read(a->data[0], a->linesize[0], a->width, a->height));
  }
  return out;
}

// `count` pictures of the pattern as one byte stream of packets; picture n
// has timestamp stampOf(n).
inline std::vector<uint8_t> PatternStream(int count, int width, int height,
                                          const std::function<uint32_t(int)>& stampOf,
                                          std::vector<size_t>* packetEnds = nullptr) {
  ReverseScreenPattern pattern(width, height, 30);
  std::vector<uint8_t> bytes;
  if (!pattern.Open()) return bytes;
  for (int n = 0; n < count; ++n) {
    ReverseScreenPattern::AppendPacket(bytes, pattern.Encode(n), stampOf(n));
    if (packetEnds) packetEnds->push_back(bytes.size());
  }
  return bytes;
}

}  // namespace receiving_test

}  // namespace kelcast
