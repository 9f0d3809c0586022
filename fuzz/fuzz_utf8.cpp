// Texts other programs put on their windows and devices (titles, class and
// output names) reach KelUtf8 unchecked: decoding must never read past the
// input, and what it decodes must encode and decode to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/KelUtf8.h"

using namespace kelcast;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring wide = KelUtf8::ToWide(bytes);
  if (wide.size() > bytes.size()) std::abort();  // never more characters than bytes
  const std::string again = KelUtf8::FromWide(wide);
  if (KelUtf8::ToWide(again) != wide) std::abort();
  (void)KelUtf8::Latin1ToWide(bytes);
  return 0;
}
