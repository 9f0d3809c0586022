#include "transfer/DocumentBase64.h"

#include <cstdint>

namespace kelcast {

namespace {

// Value of a base64 character, or -1 for everything that ends the text
// (including '=').
int ValueOf(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string DocumentBase64::Decode(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int count = 0;
  for (unsigned char c : text) {
    const int value = ValueOf(c);
    if (value < 0) break;
    group = group << 6 | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16 & 0xff));
      out.push_back(static_cast<char>(group >> 8 & 0xff));
      out.push_back(static_cast<char>(group & 0xff));
      group = 0;
      count = 0;
    }
  }
  // A partial group: two characters carry one byte, three carry two.
  if (count == 2) {
    out.push_back(static_cast<char>(group >> 4 & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>(group >> 10 & 0xff));
    out.push_back(static_cast<char>(group >> 2 & 0xff));
  }
  return out;
}

}  // namespace kelcast
