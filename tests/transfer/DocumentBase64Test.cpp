/*
 * Checks the base64 decoder in two ways: a table of hand-made texts pins down where decoding stops
 * and how a partial last group is treated, and a round trip feeds it the output of the emulator's
 * encoder. Nothing here needs a session or a host.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tools/receiver/DocumentOfferer.h"
#include "transfer/DocumentBase64.h"

using namespace kelcast;

namespace {

struct Case {
  const char* what;
  std::string text;
  std::string bytes;
  // GoogleTest finds this by argument lookup and prints the label instead of the raw bytes.
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
};

class DocumentBase64Test : public testing::TestWithParam<Case> {};

TEST_P(DocumentBase64Test, DecodesUpToTheStoppingCharacter) {
  EXPECT_EQ(DocumentBase64::Decode(GetParam().text), GetParam().bytes) << GetParam().what;
}

// Each character carries 6 bits and only whole bytes come out: the 7 characters of "QUJDREU" are
// 42 bits, so 5 bytes with 2 bits dropped, while one leftover character is too little for a byte.
// "+/+/" is 62, 63, 62, 63, which regroups into fb ff bf.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocumentBase64Test,
    testing::Values(
        Case{"four characters give three bytes", "QUJD", "ABC"},
        Case{"the last one replaced by '=' gives two", "QUJ=", "AB"},
        Case{"two characters then '=' give one", "QQ==", "A"},
        Case{"a partial group of three gives two bytes", "QUJDREU", "ABCDE"},
        Case{"a partial group of two gives one byte", "QUJDRA", "ABCD"},
        Case{"a single trailing character gives nothing", "QUJDR", "ABC"},
        Case{"one character alone", "Q", ""},
        Case{"a leading '=' ends the text at once", "=QUJD", ""},
        Case{"empty text", "", ""},
        Case{"characters after a space are ignored", "QUJD REVG", "ABC"},
        Case{"characters after a newline are ignored", "QUJD\nREVG", "ABC"},
        Case{"text after padding is ignored", "QQ==QUJD", "A"},
        Case{"the URL-safe alphabet is not base64 here", "-_QUJD", ""},
        Case{"a non-ASCII byte stops", "QUJD\xc3\xa9QUJD", "ABC"},
        Case{"'+' and '/' are the last two values", "+/+/", std::string("\xfb\xff\xbf", 3)},
        Case{"all bits set", "////", std::string("\xff\xff\xff", 3)},
        Case{"zero bytes survive", "AAAA", std::string(3, '\0')}),
    [](const testing::TestParamInfo<Case>& info) { return "Case" + std::to_string(info.index); });

// Whatever OpenSSL encodes (with its padding) decodes back to the same bytes:
// the names devices send in any encoding.
TEST(DocumentBase64RoundTrip, OpenSslEncodingDecodesBack) {
  // The fixed seed makes a failure repeatable, and sizes 0 to 63 cover each remainder modulo 3, so
  // no padding, one '=' and two.
  std::mt19937 random(7);
  for (size_t size = 0; size < 64; ++size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    EXPECT_EQ(DocumentBase64::Decode(DocumentOfferer::Base64(bytes)), bytes) << size;
  }
  EXPECT_EQ(DocumentBase64::Decode(DocumentOfferer::Base64("r\xc3\xa9sum\xc3\xa9 final.pdf")),
            "r\xc3\xa9sum\xc3\xa9 final.pdf");
}

}  // namespace
