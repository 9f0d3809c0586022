// A one-line text of a message for logs, the demo and `kelcast receiver`:
//   SDK_AVStream::DisplaySizeMessage(6,105) seq=7 width=1920 height=1080 keepSending=1 desireFps=30
//
// The text is lossless, so a printout can be compared with what was sent:
// - header fields other than group, command and sequence (version,
//   headerArg0, headerArg1, headerText) appear after seq only when they are
//   not zero or empty;
// - numbers are decimal; a double is the shortest text that reads back to
//   the same value ("130857.1", "0.1", "1e+300", "nan", "inf", "-0");
// - strings are in double quotes. Printable ASCII stands for itself except
//   `"` and `\`, written `\"` and `\\`; a well-formed UTF-8 character of two
//   to four bytes stands for itself; every other byte (controls, NUL, DEL,
//   bytes that are not well-formed UTF-8) is `\x` and exactly two lower-case
//   hex digits. Reading the escapes back gives the stored bytes;
// - lists show their items in [], records their fields in {}.
// With a string limit, longer strings keep at most that many bytes, cut
// before a UTF-8 character rather than inside it, and `...` follows the
// closing quote: that form is for log lines and is not lossless.
//
// Stateless and safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "kelcast/message/SdkMessage.h"

namespace kelcast {

class MessageText {
 public:
  static constexpr size_t kNoLimit = static_cast<size_t>(-1);

  static std::string Describe(const SDK_Message::MessageHeader& message,
                              size_t maxStringBytes = kNoLimit);
  // `value` quoted and escaped as above, cut after at most maxBytes bytes.
  static std::string Quote(const std::string& value, size_t maxBytes = kNoLimit);
  // The shortest decimal text that reads back to `value`.
  static std::string Number(double value);

  MessageText() = delete;
};

}  // namespace kelcast
