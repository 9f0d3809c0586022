/*
 * Converts between UTF-8 and strings of 16-bit or wider code units through one decoding and one
 * encoding template, which the public functions instantiate by character type. Both work one code
 * point at a time and put U+FFFD in place of malformed input, so callers get no error signal.
 * Latin-1 bypasses them, since its byte values already are code points.
 */
#include "frame/KelUtf8.h"

#include <cstdint>

namespace kelcast {

namespace KelUtf8 {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Code units of 16 bits hold UTF-16, wider ones whole code points.
template <typename Char>
void AppendCodePoint(std::basic_string<Char>& out, uint32_t cp) {
  if constexpr (sizeof(Char) == 2) {
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here: the upper ten bits, 0x3D, give 0xD83D and the lower ten,
      // 0x200, give 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<Char>(cp));
}

template <typename Char>
std::basic_string<Char> Decode(const std::string& utf8) {
  std::basic_string<Char> out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const uint8_t*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t b = p[i];
    int extra = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      cp = b & 0x07;
    } else {
      AppendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Smallest code point allowed for each count of continuation bytes. It rejects overlong forms:
    // C0 80 decodes to 0, which is below 0x80.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || IsSurrogate(cp)) {
      AppendCodePoint(out, kReplacement);
      // Skipping just the lead byte keeps a valid character that follows a cut sequence: E2 82 41
      // gives two U+FFFD, then A.
      ++i;
      continue;
    }
    AppendCodePoint(out, cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

template <typename Char>
std::string Encode(const std::basic_string<Char>& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = static_cast<uint32_t>(text[i]);
    if constexpr (sizeof(Char) == 2) {
      cp &= 0xFFFF;
      // A high surrogate consumes the next unit only when that is a low one. Otherwise it stays
      // unpaired, is replaced below, and the next unit is read on its own.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size()) {
        const uint32_t low = static_cast<uint32_t>(text[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacement;
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace

std::wstring ToWide(const std::string& utf8) { return Decode<wchar_t>(utf8); }
std::string FromWide(const std::wstring& wide) { return Encode(wide); }
std::u16string ToUtf16(const std::string& utf8) { return Decode<char16_t>(utf8); }
std::string FromUtf16(const std::u16string& utf16) { return Encode(utf16); }

std::wstring Latin1ToWide(const std::string& latin1) {
  std::wstring out;
  out.reserve(latin1.size());
  // Going through uint8_t stops a signed char from sign-extending: E9 must become U+00E9.
  for (char c : latin1) out.push_back(static_cast<wchar_t>(static_cast<uint8_t>(c)));
  return out;
}

}  // namespace KelUtf8

}  // namespace kelcast
