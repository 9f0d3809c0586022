// UTF-8 <-> wide strings for the texts the operating system gives in UTF-8
// (window titles, class names, device names). Malformed bytes become U+FFFD.
#pragma once

#include <string>

namespace KelUtf8 {
std::wstring ToWide(const std::string& utf8);
std::string FromWide(const std::wstring& wide);
// Latin-1 bytes (the X11 STRING encoding) as wide characters.
std::wstring Latin1ToWide(const std::string& latin1);
}  // namespace KelUtf8
