/*
 * Adds the process's kernel and user times, or returns 0.0 when they cannot be read.
 */
#include "tools/cli/ProcessCpu.h"

#include <windows.h>

namespace kelcast {

namespace {
// FILETIME counts 100 ns.
double FileTimeSeconds(const FILETIME& t) {
  // Joined into 64 bits before dividing: 10,000,000 ticks are 1 second.
  const ULONGLONG ticks = (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  return static_cast<double>(ticks) / 1e7;
}
}  // namespace

double ProcessCpu::Seconds() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

}  // namespace kelcast
