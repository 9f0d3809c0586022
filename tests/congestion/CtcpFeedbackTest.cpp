// The congestion feedback batch: golden bytes, and what the reader does with
// short, foreign and broken input.
#include <gtest/gtest.h>

#include <vector>

#include "congestion/CtcpFeedback.h"

using namespace kelcast;

namespace {

using Entry = CtcpFeedback::Entry;
using Result = CtcpFeedback::Result;

TEST(CtcpFeedback, GoldenBytes) {
  // The base does not fit in 32 bits, so both halves of its eight-byte field hold a set bit and a
  // wrong byte order or a cut to 32 bits would show in the golden bytes.
  const std::vector<Entry> entries = {{7, 0x0000000100000010LL}, {8, 0x0000000100000010LL + 0x2345}};
  // The length counts its own two bytes: 2 + 1 + 1 + 8 make the fixed 12, and each entry adds a
  // four-byte sequence and a four-byte offset.
  const std::vector<uint8_t> expected = {
      0x00, 0x1C,                                      // length 28 = 12 + 2 x 8
      0x01,                                            // version
      0x02,                                            // count
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x10,  // base, us
      0x00, 0x00, 0x00, 0x07,                          // sequence 7
      0x00, 0x00, 0x00, 0x00,                          // at the base
      0x00, 0x00, 0x00, 0x08,                          // sequence 8
      0x00, 0x00, 0x23, 0x45,                          // base + 0x2345 us
  };
  EXPECT_EQ(expected, CtcpFeedback::Encode(entries));

  std::vector<Entry> parsed;
  size_t consumed = 0;
  ASSERT_EQ(Result::kBatch, CtcpFeedback::Parse(expected.data(), expected.size(), &parsed, &consumed));
  EXPECT_EQ(expected.size(), consumed);
  ASSERT_EQ(2u, parsed.size());
  EXPECT_EQ(7u, parsed[0].sequence);
  EXPECT_EQ(entries[0].arrivalUs, parsed[0].arrivalUs);
  EXPECT_EQ(8u, parsed[1].sequence);
  EXPECT_EQ(entries[1].arrivalUs, parsed[1].arrivalUs);
}

TEST(CtcpFeedback, EncodeTakesTheEarliestAsBaseAndCapsTheCount) {
  std::vector<Entry> entries;
  // Arrivals cycle through 5000, 4999 and 4998, so the earliest is the third entry, not the first;
  // with 5000 as base the second offset would be -1. 300 entries are also more than the one-byte
  // count can hold.
  for (uint32_t i = 0; i < 300; ++i) entries.push_back({i, 5000 - static_cast<int64_t>(i % 3)});
  const std::vector<uint8_t> bytes = CtcpFeedback::Encode(entries);
  ASSERT_EQ(CtcpFeedback::kMaxBatchBytes, bytes.size());
  std::vector<Entry> parsed;
  size_t consumed = 0;
  ASSERT_EQ(Result::kBatch, CtcpFeedback::Parse(bytes.data(), bytes.size(), &parsed, &consumed));
  ASSERT_EQ(CtcpFeedback::kMaxEntries, parsed.size());
  // Offsets must come back as absolute times: entry 0 travels as 2 over the base 4998 and reads as
  // 5000 again.
  for (size_t i = 0; i < parsed.size(); ++i) EXPECT_EQ(entries[i].arrivalUs, parsed[i].arrivalUs);
  EXPECT_TRUE(CtcpFeedback::Encode({}).empty());
}

TEST(CtcpFeedback, ReaderCases) {
  // One entry makes 20 bytes; the variants below change a single byte and keep that length.
  const std::vector<uint8_t> good = CtcpFeedback::Encode({{1, 100}});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    Result result;
    size_t consumed;
  };
  std::vector<uint8_t> later = good;
  later[2] = 2;  // a later version: skipped whole by its length
  std::vector<uint8_t> zeroCount = good;
  zeroCount[3] = 0;
  std::vector<uint8_t> countMismatch = good;
  // Two entries would need 28 bytes, but the length still says 20.
  countMismatch[3] = 2;
  // Arrival times past the signed 64-bit microseconds: the batch goes.
  std::vector<uint8_t> endOfTime = {0x00, 0x14, 0x01, 0x01, 0x7F, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00, 0x00, 0x01,
                                    0x00, 0x00, 0x00, 0x10};
  // A skipped batch is consumed whole, so reading can go on behind it. Incomplete and broken input
  // consume nothing: the first waits for more bytes, the second has a length that cannot lead to a
  // next batch. In the end-of-time case 0x7FFFFFFFFFFFFFF0 + 0x10 is one past the largest signed
  // value.
  const std::vector<Case> cases = {
      {"empty", {}, Result::kNeedMore, 0},
      {"one byte", {0x00}, Result::kNeedMore, 0},
      {"half a batch", std::vector<uint8_t>(good.begin(), good.begin() + 15), Result::kNeedMore, 0},
      {"later version", later, Result::kSkipped, good.size()},
      {"no entries", zeroCount, Result::kSkipped, good.size()},
      {"count against length", countMismatch, Result::kSkipped, good.size()},
      {"arrival past the end of time", endOfTime, Result::kSkipped, endOfTime.size()},
      {"length below the fixed fields", {0x00, 0x03, 0x01, 0x00}, Result::kBroken, 0},
      {"length above any batch", {0xFF, 0xFF, 0x01, 0x01}, Result::kBroken, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stale values go in, so the checks below fail unless Parse clears the entries and sets the
    // consumed count on every result.
    std::vector<Entry> parsed = {{9, 9}};
    size_t consumed = 99;
    EXPECT_EQ(c.result, CtcpFeedback::Parse(c.bytes.data(), c.bytes.size(), &parsed, &consumed));
    EXPECT_EQ(c.consumed, consumed);
    EXPECT_TRUE(parsed.empty());
  }
}

}  // namespace
