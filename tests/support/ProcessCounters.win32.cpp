/*
 * Takes the three counts from a system thread snapshot, the process's handle count and a walk of
 * the C runtime's heap; the first two give 0 when the system call fails.
 */
#include <windows.h>

#include <malloc.h>
#include <tlhelp32.h>

#include "support/ProcessCounters.h"

namespace kelcast {

int ProcessCounters::Threads() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  const DWORD self = GetCurrentProcessId();
  int n = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot holds the threads of the whole system, so the owner's id picks out this
    // process's.
    n += entry.th32OwnerProcessID == self;
  }
  CloseHandle(snapshot);
  return n;
}

int ProcessCounters::Descriptors() {
  DWORD handles = 0;
  if (!GetProcessHandleCount(GetCurrentProcess(), &handles)) return 0;
  return static_cast<int>(handles);
}

long ProcessCounters::AllocatedKiB() {
  // The C runtime's heap, walked block by block: slow, but read only a few
  // times per test.
  size_t used = 0;
  // The zeroed entry makes _heapwalk begin at the first block; each call then moves it on, until a
  // result other than _HEAPOK ends the walk.
  _HEAPINFO info{};
  while (_heapwalk(&info) == _HEAPOK) {
    if (info._useflag == _USEDENTRY) used += info._size;
  }
  return static_cast<long>(used / 1024);
}

}  // namespace kelcast
