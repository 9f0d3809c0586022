/*
 * Checks the conversions between UTF-8, wide strings and UTF-16 in both directions, with tables of
 * well-formed and malformed input. Bad input is not an error: it turns into U+FFFD and the text
 * around it is kept.
 */
#include "frame/KelUtf8.h"

#include <gtest/gtest.h>

using namespace kelcast;

namespace {

TEST(KelUtf8, DecodesAndReplacesMalformedBytes) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring wide;
  };
  // Each byte that belongs to no valid sequence gets a U+FFFD of its own: the three bytes ED A0
  // 80, an encoded surrogate, give three.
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
  // Latin-1 maps each byte to the code point of the same number, so FC is valid here though
  // malformed as UTF-8.
  EXPECT_EQ(KelUtf8::Latin1ToWide("\xFC"), L"\u00FC");
}

// The UTF-16 form (what wchar_t holds on Windows), on every system.
TEST(KelUtf8, Utf16UsesSurrogatePairsAndReplacesLoneOnes) {
  const std::string camera = "\xF0\x9F\x8E\xA5";  // U+1F3A5
  // 1F3A5 minus 10000 is F3A5 (hex). Its upper bits, 3C, added to D800 give D83C, and its lower
  // ten, 3A5, added to DC00 give DFA5.
  EXPECT_EQ(KelUtf8::ToUtf16(camera), (std::u16string{0xD83C, 0xDFA5}));
  EXPECT_EQ(KelUtf8::ToUtf16("a\xF4\x8F\xBF\xBF"), (std::u16string{u'a', 0xDBFF, 0xDFFF}));
  EXPECT_EQ(KelUtf8::ToUtf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}));
  struct Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
  };
  // A lone surrogate becomes one U+FFFD without swallowing its neighbour: after two highs and a
  // low, the second high still pairs up.
  const Case cases[] = {
      {"pair", {0xD83C, 0xDFA5}, camera},
      {"pair between letters", {u'x', 0xD83C, 0xDFA5, u'y'}, "x" + camera + "y"},
      {"lone high at the end", {u'x', 0xD83C}, "x\xEF\xBF\xBD"},
      {"lone high before a letter", {0xD83C, u'y'}, "\xEF\xBF\xBDy"},
      {"lone low", {0xDFA5}, "\xEF\xBF\xBD"},
      {"reversed pair", {0xDFA5, 0xD83C}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"two highs then a low", {0xD83C, 0xD83C, 0xDFA5}, "\xEF\xBF\xBD" + camera},
      {"last BMP character", {0xFFFF}, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KelUtf8::FromUtf16(c.utf16), c.utf8);
  }
  // Every text survives the trip both ways, wide strings included.
  const std::string mixed = "A\xC3\xBC\xE2\x9C\x93" + camera + "\xF4\x8F\xBF\xBF";
  EXPECT_EQ(KelUtf8::FromUtf16(KelUtf8::ToUtf16(mixed)), mixed);
  EXPECT_EQ(KelUtf8::FromWide(KelUtf8::ToWide(mixed)), mixed);
}

}  // namespace
