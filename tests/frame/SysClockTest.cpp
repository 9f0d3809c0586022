/*
 * Checks that a SysClock timestamp lies between two MediaClock readings, taken just before and
 * after it.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "frame/MediaClock.h"
#include "frame/SysClock.h"

using namespace kelcast;

namespace {

TEST(SysClock, IsTheMediaClock) {
  const int64_t before = MediaClock::NowMs();
  const int64_t stamp = SysClock::GetTimestamp();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, MediaClock::NowMs());
}

}  // namespace
