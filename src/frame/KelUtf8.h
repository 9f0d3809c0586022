// UTF-8 <-> wide strings for the texts the operating system gives in UTF-8
// (window titles, class names, device names). Malformed bytes become U+FFFD.
// A wide string is UTF-16 where wchar_t has 16 bits (Windows: characters past
// U+FFFF are surrogate pairs) and UTF-32 elsewhere; the UTF-16 forms are the
// same code on every system.
#pragma once

#include <string>

namespace kelcast {

namespace KelUtf8 {
std::wstring ToWide(const std::string& utf8);
// A lone or reversed surrogate becomes U+FFFD.
std::string FromWide(const std::wstring& wide);
std::u16string ToUtf16(const std::string& utf8);
std::string FromUtf16(const std::u16string& utf16);
// Latin-1 bytes (the X11 STRING encoding) as wide characters.
std::wstring Latin1ToWide(const std::string& latin1);
}  // namespace KelUtf8

}  // namespace kelcast
