// The touch datagram check, over the fuzzer's seeds in fuzz/corpus/touch_datagram.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "casting/KelTouchDatagram.h"

using namespace kelcast;

namespace {

// Feeds each seed file's bytes to the touch parser and compares the verdict, and for touches the
// action and position, with a table row, then tries a shortened and a null datagram.
std::vector<uint8_t> Seed(const std::string& name) {
  std::ifstream in(std::string(KEL_SOURCE_DIR) + "fuzz/corpus/touch_datagram/" + name,
                   std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(TouchDatagram, SeedsAreTouchesOrNot) {
  struct Row {
    const char* seed;
    bool touch;
    uint8_t action;
    double x, y;
  };
  const Row rows[] = {{"down_centre", true, 1, 0.5, 0.5}, {"move_corner", true, 2, 1.0, 0.0},
                      {"up", true, 3, 0.25, 0.75},        {"outside", false, 0, 0, 0},
                      {"heartbeat", false, 0, 0, 0},      {"wheel", false, 0, 0, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seed);
    const std::vector<uint8_t> bytes = Seed(row.seed);
    // A seed that cannot be opened reads as empty, and the rows expecting no touch would then pass
    // without testing their bytes.
    ASSERT_FALSE(bytes.empty());
    KelTouchDatagram::Touch touch;
    ASSERT_EQ(KelTouchDatagram::Parse(bytes.data(), bytes.size(), &touch), row.touch);
    if (!row.touch) continue;
    EXPECT_EQ(touch.action, row.action);
    // Exact comparison works because 0.25, 0.5, 0.75 and 1.0 have exact binary forms.
    EXPECT_EQ(touch.x, row.x);
    EXPECT_EQ(touch.y, row.y);
  }
  const std::vector<uint8_t> down = Seed("down_centre");
  KelTouchDatagram::Touch touch;
  // The loop has asserted that this seed is not empty, so size() - 1 cannot wrap.
  EXPECT_FALSE(KelTouchDatagram::Parse(down.data(), down.size() - 1, &touch));
  EXPECT_FALSE(KelTouchDatagram::Parse(nullptr, 0, &touch));
}

}  // namespace
