#include "support/StartedThreads.h"

#include <windows.h>
#include <tlhelp32.h>

#include <unordered_set>
#include <vector>

namespace kelcast {

namespace {

// Guards g_started; g_changed is signalled whenever a thread starts.
SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_changed = CONDITION_VARIABLE_INIT;
// Ids of the threads that reached their TLS callback, that is, finished
// starting. A finished thread stays in: it is past its start-up too.
std::unordered_set<DWORD>* g_started = nullptr;  // guarded by g_lock

// Runs in each new thread, under the loader lock, after the system has set the
// thread up and before its start routine.
void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH) return;
  AcquireSRWLockExclusive(&g_lock);
  if (!g_started) g_started = new std::unordered_set<DWORD>();  // never freed: threads outlive main
  g_started->insert(GetCurrentThreadId());
  ReleaseSRWLockExclusive(&g_lock);
  WakeAllConditionVariable(&g_changed);
}

}  // namespace

// The image's TLS directory calls every pointer placed between .CRT$XLA and
// .CRT$XLZ; _tls_used keeps that directory in the link.
extern "C" const IMAGE_TLS_DIRECTORY _tls_used;
extern "C" __attribute__((section(".CRT$XLK"), used))
const PIMAGE_TLS_CALLBACK kel_started_threads_callback = OnThreadEvent;

namespace {

// The other threads of this process that exist now.
std::vector<DWORD> OtherThreads() {
  std::vector<DWORD> ids;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return ids;
  const DWORD process = GetCurrentProcessId();
  const DWORD self = GetCurrentThreadId();
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == process && entry.th32ThreadID != self) ids.push_back(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return ids;
}

bool AllStartedLocked(const std::vector<DWORD>& ids) {
  for (DWORD id : ids) {
    if (!g_started || g_started->count(id) == 0) return false;
  }
  return true;
}

}  // namespace

bool StartedThreads::WaitUntilStarted(int timeoutMs) {
  (void)&_tls_used;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
  for (;;) {
    // The snapshot is taken outside the lock: a thread that starts meanwhile
    // is recorded before the check below, so no wake-up is missed.
    const std::vector<DWORD> ids = OtherThreads();
    AcquireSRWLockExclusive(&g_lock);
    const bool started = AllStartedLocked(ids);
    const ULONGLONG now = GetTickCount64();
    if (!started && now < deadline) {
      SleepConditionVariableSRW(&g_changed, &g_lock, static_cast<DWORD>(deadline - now), 0);
    }
    ReleaseSRWLockExclusive(&g_lock);
    if (started) return true;
    if (now >= deadline) return false;
  }
}

}  // namespace kelcast
