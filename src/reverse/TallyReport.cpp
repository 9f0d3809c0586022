/*
 * Counts failure reports in one process-wide atomic that threads can share without a lock.
 */
#include "reverse/TallyReport.h"

#include <atomic>

#include "frame/KelLog.h"

namespace kelcast {

namespace {
std::atomic<int> g_mirrorDesktopSyncFailures{0};
}  // namespace

void TallyReport::MirrorDesktopSyncFailure() {
  // Logs the increment's own result; a second load could show another thread's count.
  const int count = ++g_mirrorDesktopSyncFailures;
  KEL_LOG(1) << "mirror desktop sync failure reported (" << count << ")";
}

int TallyReport::MirrorDesktopSyncFailureCount() { return g_mirrorDesktopSyncFailures.load(); }

void TallyReport::ResetCounts() { g_mirrorDesktopSyncFailures.store(0); }

}  // namespace kelcast
