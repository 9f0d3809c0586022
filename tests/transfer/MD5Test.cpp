/*
 * Checks MD5 digests against known values, both when the constructor hashes a whole string and
 * when update feeds an empty object, then checks that one object can be fed in pieces, read midway
 * and reset.
 */
#include <gtest/gtest.h>

#include <string>

#include "transfer/MD5.h"

using namespace kelcast;

namespace {

TEST(MD5, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // embedded NUL counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MD5(c.input).toString(), c.hex) << c.input;
    MD5 md5;
    md5.update(c.input.data(), static_cast<unsigned>(c.input.size()));
    EXPECT_EQ(md5.toString(), c.hex) << c.input;
  }
}

TEST(MD5, PiecewiseUpdateToStringAndReset) {
  MD5 md5;
  // The pieces of 10, 9 and 24 bytes join into the 43-character sentence of the known vectors.
  md5.update("The quick ", 10);
  md5.update("brown fox", 9);
  const std::string partial = md5.toString();
  EXPECT_EQ(partial, md5.toString());  // reading does not end the digest
  md5.update(" jumps over the lazy dog", 24);
  EXPECT_EQ(md5.toString(), "9e107d9d372bb6826bd81d3542a419d6");
  md5.reset();
  EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
  // Null data of length zero must leave the empty digest as it was.
  md5.update(nullptr, 0);
  EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
