// The control connection's frame reader: whatever arrives, in whatever chunks,
// it yields the same messages or fails the same way, and never reads or
// allocates past what it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <glog/logging.h>

#include "host/ControlFrameCodec.h"
#include "kelcast/message/SdkMessage.h"

using namespace kelcast;

namespace {

struct Outcome {
  size_t messages = 0;
  bool failed = false;
  std::vector<uint8_t> commands;
};

Outcome Run(const uint8_t* data, size_t size, size_t chunk) {
  ControlFrameCodec reader;
  Outcome out;
  for (size_t off = 0; off < size && !out.failed; off += chunk) {
    size_t n = size - off < chunk ? size - off : chunk;
    out.failed = !reader.Feed(data + off, n);
    std::shared_ptr<SDK_Message::MessageHeader> m;
    while (reader.Next(m)) {
      ++out.messages;
      out.commands.push_back(m->command);
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FLAGS_minloglevel = google::GLOG_FATAL;  // every bad frame logs; keep the run quiet
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 64 * 1024) return 0;
  const size_t chunk = 1 + data[0] % 17;
  Outcome whole = Run(data + 1, size - 1, size);
  Outcome pieces = Run(data + 1, size - 1, chunk);
  // A failure can only come later when fed in pieces (messages before the
  // broken frame still come out), never earlier or differently.
  if (!whole.failed && !pieces.failed && whole.commands != pieces.commands) std::abort();
  if (whole.failed != pieces.failed) std::abort();
  if (pieces.messages != whole.messages) std::abort();
  return 0;
}
