// The base64 decoder of document names (offers carry the file name as base64
// text in whatever encoding the device used).
//
// Standard alphabet (A-Z a-z 0-9 + /). Characters are taken from the start
// of the text until the first '=' or the first character outside the
// alphabet; the rest is ignored. Each complete group of four characters gives
// three bytes, a final group of two or three gives one or two bytes, a single
// trailing character gives nothing. Never fails: malformed text gives the
// bytes decoded up to the stop (possibly none). Pure; any thread.
#pragma once

#include <string>

namespace kelcast {

class DocumentBase64 {
 public:
  static std::string Decode(const std::string& text);
};

}  // namespace kelcast
