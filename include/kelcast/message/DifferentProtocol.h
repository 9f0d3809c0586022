// The control-message serialiser: one message <-> bytes.
//
// Byte encoding. All numbers are big-endian (network order).
//
//   Message (what Serialize(message, false) gives and Parse takes):
//     offset  size  field
//     0       2     magic 0x4B 0x4D ("KM")
//     2       1     version
//     3       1     group
//     4       1     command
//     5       4     sequence
//     9       4     headerArg0
//     13      4     headerArg1
//     17      4+n   headerText (string, below)
//     17+4+n  4     body length: the number of bytes after this field, which
//                   must be exactly the rest of the message
//     ...     ...   body: the class's fields in declaration order, its base
//                   classes' fields first (ResponseMessage: result, failReason)
//   Framed (Serialize(message, true), for stream connections): a 4-byte
//   length of the message, then the message. Datagrams carry the bare message.
//
//   Fields:
//     u8          1 byte
//     i32, u32    4 bytes, two's complement
//     i64         8 bytes, two's complement
//     f64         8 bytes: the IEEE-754 binary64 bit pattern as a u64
//     string      u32 byte count, then the bytes as stored (no terminator,
//                 not re-encoded); at most 1 MiB
//     list/vector u32 item count, then each item; at most 65536 items
//     record      its fields in declaration order, nothing around them
//
//   Limits: a message is at most 16 MiB (framing not counted) and at least 25
//   bytes (empty headerText, empty body).
//
// Parsing. The class comes from MessageRegistry by (group, command) on the
// control connection, and by MessageRegistry::CreateForDatagram on the remote
// control's UDP channel, where mouse messages reuse other classes' codes. For a
// class with a body, the body must hold its fields exactly. For a plain
// MessageHeader (header-only codes and codes nobody registered) the body is
// skipped, so that a newer peer's message still reaches the services with its
// header. Anything else (short input, a wrong magic, a length past the end or
// over its limit, bytes after the end, a body with fewer or more bytes than
// its fields) gives null and one warning line; nothing is allocated beyond
// what the input itself holds.
//
// Every operation is stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kelcast/KelExport.h"
#include "kelcast/message/DataBuffer.h"
#include "kelcast/message/SdkMessage.h"

namespace kelcast {

// Where a message travels; it decides the class of a received code.
enum class MessageChannel {
  kControlConnection,  // the host's TCP session (and anything framed)
  kDatagram,           // the remote control's UDP datagrams
};

class KELCAST_API DifferentProtocol {
 public:
  // The message's bytes; `framed` puts the 4-byte length in front (control
  // connection), false gives the bare message (UDP datagrams). Null, with an
  // error line, for a null message or one over the limits.
  [[nodiscard]] static std::shared_ptr<DataBuffer> Serialize(
      const std::shared_ptr<SDK_Message::MessageHeader>& message, bool framed);

  // The message in `size` bytes at `data` (bare, no framing), built as the
  // class its (group, command) carries on `channel`; null on any error.
  [[nodiscard]] static std::shared_ptr<SDK_Message::MessageHeader> Parse(
      const uint8_t* data, size_t size,
      MessageChannel channel = MessageChannel::kControlConnection);

  // Reads the header and body into `target` whatever the registry says, for
  // classes that have no code of their own. False, with a warning line, on
  // any error; `target` is then partly filled and should be dropped.
  [[nodiscard]] static bool ParseInto(const uint8_t* data, size_t size,
                                      SDK_Message::MessageHeader& target);

  // The message length in a stream frame's 4-byte prefix. False (one warning
  // line) when it is outside the limits, so a reader can drop the connection
  // before it allocates.
  [[nodiscard]] static bool ReadFrameLength(const uint8_t prefix[4], uint32_t& length);

  DifferentProtocol() = delete;
};

}  // namespace kelcast
