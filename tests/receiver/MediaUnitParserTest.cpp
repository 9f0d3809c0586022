// The media ports' splitter on golden bytes: both header forms field by
// field, units cut anywhere, and a refused length that still lets the units
// before it out.
#include "tools/receiver/MediaUnitParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/receiver/AnnexBUnitInfo.h"

using namespace kelcast;

namespace {

struct Got {
  uint32_t length, sequence, timeStamp;
  std::vector<uint8_t> payload;
  bool operator==(const Got& o) const {
    return length == o.length && sequence == o.sequence && timeStamp == o.timeStamp &&
           payload == o.payload;
  }
};

std::vector<Got> Drain(MediaUnitParser& parser) {
  std::vector<Got> out;
  MediaUnitParser::Unit u;
  while (parser.Next(u)) out.push_back({u.length, u.sequence, u.timeStamp, {u.payload, u.payload + u.length}});
  return out;
}

// A unit's payload: an SPS, a PPS and an IDR slice header, four-byte and
// three-byte start codes.
const std::vector<uint8_t> kIdrUnit = {0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE,
                                       0, 0, 1, 0x65, 0x88};

TEST(MediaUnitParser, GoldenHeadersEitherForm) {
  struct Case {
    const char* name;
    bool longHeader;
    std::vector<uint8_t> wire;
    std::vector<Got> units;
  };
  std::vector<uint8_t> shortWire = {
      0x00, 0x00, 0x00, 0x10,  // length 16
      0x00, 0x00, 0x01, 0x2C,  // time stamp 300
  };
  shortWire.insert(shortWire.end(), kIdrUnit.begin(), kIdrUnit.end());
  shortWire.insert(shortWire.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});  // empty, stamp max
  std::vector<uint8_t> longWire = {
      0x00, 0x00, 0x00, 0x10,  // length 16
      0x00, 0x00, 0x00, 0x07,  // sequence 7
      0x00, 0x00, 0x01, 0x2C,  // time stamp 300
  };
  longWire.insert(longWire.end(), kIdrUnit.begin(), kIdrUnit.end());
  const Case cases[] = {
      {"short", false, shortWire, {{16, 0, 300, kIdrUnit}, {0, 0, 0xFFFFFFFFu, {}}}},
      {"long", true, longWire, {{16, 7, 300, kIdrUnit}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MediaUnitParser whole(c.longHeader, 64);
    ASSERT_TRUE(whole.Feed(c.wire.data(), c.wire.size()));
    EXPECT_EQ(Drain(whole), c.units);
    EXPECT_EQ(whole.Buffered(), 0u);

    // One byte at a time, taking units as they complete.
    MediaUnitParser bytes(c.longHeader, 64);
    std::vector<Got> got;
    for (uint8_t b : c.wire) {
      ASSERT_TRUE(bytes.Feed(&b, 1));
      for (auto& g : Drain(bytes)) got.push_back(g);
    }
    EXPECT_EQ(got, c.units);
  }
  const AnnexBUnitInfo info = AnnexBUnitInfo::Scan(kIdrUnit.data(), kIdrUnit.size());
  EXPECT_TRUE(info.idr);
  EXPECT_TRUE(info.parameterSets);
  EXPECT_EQ(info.nalUnits, 3);
}

TEST(MediaUnitParser, RefusedLengthKeepsTheUnitsBeforeIt) {
  MediaUnitParser parser(false, 4);
  const std::vector<uint8_t> wire = {0, 0, 0, 2, 0, 0, 0, 9, 0xAB, 0xCD,  // a unit
                                     0, 0, 0, 5, 0, 0, 0, 10};            // 5 > 4: refused
  EXPECT_FALSE(parser.Feed(wire.data(), wire.size()));
  EXPECT_TRUE(parser.Failed());
  EXPECT_EQ(parser.RefusedLength(), 5u);
  const std::vector<Got> expected = {{2, 0, 9, {0xAB, 0xCD}}};
  EXPECT_EQ(Drain(parser), expected);
  EXPECT_FALSE(parser.Feed(wire.data(), 8));  // stays broken
  EXPECT_TRUE(Drain(parser).empty());

  // The bound itself is accepted; the header alone is enough to refuse.
  MediaUnitParser edge(true, 4);
  const std::vector<uint8_t> header = {0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_TRUE(edge.Feed(header.data(), header.size()));
  // Its four payload bytes, then a whole header naming 0xFFFFFFFF.
  const std::vector<uint8_t> huge = {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(edge.Feed(huge.data(), huge.size()));
  EXPECT_EQ(edge.RefusedLength(), 0xFFFFFFFFu);
  EXPECT_EQ(Drain(edge).size(), 1u);
}

}  // namespace
