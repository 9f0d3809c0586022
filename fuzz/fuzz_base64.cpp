// libFuzzer target: the document-name base64 decoder on arbitrary text.
// Checks what the decoder promises: only the alphabet prefix counts, and it
// yields three bytes per four characters plus one or two for a partial group.
#include <cstddef>
#include <cstdint>
#include <string>

#include "transfer/DocumentBase64.h"

using namespace kelcast;

namespace {
bool InAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string bytes = DocumentBase64::Decode(text);
  size_t used = 0;
  while (used < text.size() && InAlphabet(text[used])) ++used;
  const size_t tail = used % 4;
  const size_t expected = used / 4 * 3 + (tail == 2 ? 1 : tail == 3 ? 2 : 0);
  if (bytes.size() != expected) __builtin_trap();
  if (DocumentBase64::Decode(text.substr(0, used)) != bytes) __builtin_trap();
  return 0;
}
