/*
 * Reads the process CPU clock and returns it as seconds.
 */
#include "tools/cli/ProcessCpu.h"

#include <ctime>

namespace kelcast {

double ProcessCpu::Seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace kelcast
