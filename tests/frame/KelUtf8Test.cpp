#include "frame/KelUtf8.h"

#include <gtest/gtest.h>

namespace {

TEST(KelUtf8, DecodesAndReplacesMalformedBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  const Case cases[] = {
      {"ascii", "abc", L"abc"},
      {"two, three and four bytes", "\xC3\xBC\xE2\x9C\x93\xF0\x9F\x8E\xA5", L"\u00FC\u2713\U0001F3A5"},
      {"truncated at the end", "a\xE2\x9C", L"a\uFFFD\uFFFD"},
      {"stray continuation", "\x80z", L"\uFFFDz"},
      {"overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"0xFF", "\xFF", L"\uFFFD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KelUtf8::ToWide(c.utf8), c.wide);
  }
  EXPECT_EQ(KelUtf8::FromWide(L"\u00FC\u2713\U0001F3A5"), "\xC3\xBC\xE2\x9C\x93\xF0\x9F\x8E\xA5");
  EXPECT_EQ(KelUtf8::Latin1ToWide("\xFC"), L"\u00FC");
}

}  // namespace
