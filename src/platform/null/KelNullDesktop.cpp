/*
 * Counts failing calls in one atomic counter and logs at the first, while the tick count works
 * without touching it.
 */
#include "platform/null/KelNullDesktop.h"

#include <time.h>

#include "frame/KelLog.h"

namespace kelcast {

bool KelNullDesktop::Fail() {
  // fetch_add returns the previous value, so only one thread sees 0.
  if (calls_.fetch_add(1) == 0) KEL_LOG(3) << "no platform back end: " << reason_;
  return false;
}

void KelNullDesktop::GetPrimaryResolution(int& width, int& height) {
  Fail();
  width = 0;
  height = 0;
}

uint32_t KelNullDesktop::GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

}  // namespace kelcast
