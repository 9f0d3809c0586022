/*
 * Checks that two reports count as two and that a reset clears the count, with a reset first so
 * that earlier reports do not add to it.
 */
#include <gtest/gtest.h>

#include "reverse/TallyReport.h"

using namespace kelcast;

namespace {

TEST(TallyReport, ReportsAreCounted) {
  TallyReport::ResetCounts();
  TallyReport::MirrorDesktopSyncFailure();
  TallyReport::MirrorDesktopSyncFailure();
  EXPECT_EQ(TallyReport::MirrorDesktopSyncFailureCount(), 2);
  TallyReport::ResetCounts();
  EXPECT_EQ(TallyReport::MirrorDesktopSyncFailureCount(), 0);
}

}  // namespace
