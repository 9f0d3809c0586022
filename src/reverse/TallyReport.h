// Usage reports of the maker's statistics service. Here they are counted so
// that tests can see that a report was made.
#pragma once

namespace kelcast {

class TallyReport {
 public:
  // The desktop mirror failed to sync (reverse screen refused with -100).
  static void MirrorDesktopSyncFailure();

  static int MirrorDesktopSyncFailureCount();
  static void ResetCounts();
};

}  // namespace kelcast
