// Framing of the control connection: every message travels as a 4-byte
// big-endian length followed by one serialised message (DifferentProtocol's
// framed form).
//
// The reader takes bytes as they arrive and yields whole messages. A length
// outside 25 bytes to kMaxFrameBytes (checked on the 4-byte prefix alone), or
// a body the serialiser rejects, is an error: the reader stops (Failed()) and
// the caller closes the connection, because a stream with a broken length can
// never resynchronise. Messages completed before the bad frame, even in the
// same Feed, stay readable with Next: a caller drains them before it closes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "kelcast/message/MessageWire.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class ControlFrameCodec {
 public:
  static constexpr uint32_t kMaxFrameBytes = MessageWire::kMaxMessageSize;

  // Length prefix and serialised message; empty when the message cannot be serialised.
  static std::vector<uint8_t> Encode(const std::shared_ptr<SDK_Message::MessageHeader>& message);

  // Adds received bytes; false once the stream is broken (drain Next first).
  bool Feed(const uint8_t* data, size_t size);
  // Next complete message, if any.
  bool Next(std::shared_ptr<SDK_Message::MessageHeader>& message);
  bool Failed() const { return failed_; }
  // Whole messages waiting for Next.
  size_t Pending() const { return ready_.size(); }
  // Bytes of a frame that has not arrived whole yet.
  size_t Buffered() const { return buffer_.size(); }

 private:
  std::vector<uint8_t> buffer_;
  std::deque<std::shared_ptr<SDK_Message::MessageHeader>> ready_;
  bool failed_ = false;
};

}  // namespace kelcast
