// What this process holds, for tests that check that repeated work leaks
// nothing: its threads, its open descriptors (handles on Windows) and the
// bytes it holds from malloc. Each is read afresh; any thread may call.
#pragma once

namespace kelcast {

namespace ProcessCounters {

int Threads();
// File descriptors on POSIX; every kernel handle on Windows.
int Descriptors();
// Bytes in use from malloc over all its arenas (the C runtime's heap on
// Windows), in KiB: the resident size also grows with the arenas that new
// threads open, which is no leak.
long AllocatedKiB();

}  // namespace ProcessCounters

}  // namespace kelcast
