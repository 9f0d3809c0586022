/*
 * Counts threads and descriptors as entries of folders under /proc/self and takes the heap's size
 * from glibc's mallinfo2.
 */
#include "support/ProcessCounters.h"

#include <dirent.h>
#include <malloc.h>

namespace kelcast {

namespace {

// Skips names that begin with a dot, such as "." and ".."; a folder that cannot be opened counts
// as 0.
int Entries(const char* folder) {
  int n = 0;
  if (DIR* d = opendir(folder)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

}  // namespace

int ProcessCounters::Threads() { return Entries("/proc/self/task"); }

int ProcessCounters::Descriptors() { return Entries("/proc/self/fd"); }

long ProcessCounters::AllocatedKiB() {
  const struct mallinfo2 info = mallinfo2();
  // Large blocks that malloc maps directly are counted in hblkhd and not in uordblks, hence the
  // sum.
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

}  // namespace kelcast
