// Feeds arbitrary bytes to the control-message parser, as read on the control
// connection and as read from a remote-control datagram. Whatever parses must
// serialise again, and that serialisation must parse (on the same channel) to
// the same bytes: the encoding has one form per message. A message of a class
// with a body comes back byte for byte; a plain header loses only the body it
// skipped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "frame/KelLog.h"
#include "frame/message/MessageText.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"

using namespace kelcast;

namespace {

constexpr size_t kMaxInput = 64 * 1024;

bool SameBytes(const DataBuffer& a, const DataBuffer& b) {
  return a.Size() == b.Size() && (a.Size() == 0 || std::memcmp(a.Data(), b.Data(), a.Size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KelLog::EnsureInitialised();
  // Every rejected input logs a line; at fuzzing speed that is only noise.
  FLAGS_minloglevel = google::GLOG_FATAL;
  return 0;
}

namespace {

void Check(const uint8_t* data, size_t size, MessageChannel channel) {
  auto message = DifferentProtocol::Parse(data, size, channel);
  if (!message) return;

  // Exercised for crashes only: the demo prints received messages this way.
  (void)MessageText::Describe(*message);

  auto first = DifferentProtocol::Serialize(message, false);
  if (!first) std::abort();  // parsed but cannot be written back
  const SDK_Message::MessageHeader& parsed = *message;
  const bool hasBody = typeid(parsed) != typeid(SDK_Message::MessageHeader);
  if (hasBody && !(first->Size() == size && std::memcmp(first->Data(), data, size) == 0)) {
    std::abort();  // a second encoding of the same message
  }

  auto again = DifferentProtocol::Parse(first->Data(), first->Size(), channel);
  if (!again) std::abort();
  const SDK_Message::MessageHeader& reparsed = *again;
  if (typeid(reparsed) != typeid(parsed)) std::abort();
  auto second = DifferentProtocol::Serialize(again, false);
  if (!second || !SameBytes(*first, *second)) std::abort();

  auto framed = DifferentProtocol::Serialize(message, true);
  if (!framed || framed->Size() != first->Size() + 4) std::abort();
  uint32_t length = 0;
  if (!DifferentProtocol::ReadFrameLength(framed->Data(), length) || length != first->Size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  Check(data, size, MessageChannel::kControlConnection);
  Check(data, size, MessageChannel::kDatagram);
  return 0;
}
