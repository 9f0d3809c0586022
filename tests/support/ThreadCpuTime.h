// CPU time a running thread of ours has used, in milliseconds, on every
// system: how tests see that a loop sleeps instead of spinning.
#pragma once

#include <pthread.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#endif

#include "frame/Thread.h"

namespace kelcast {

// -1 when the system cannot tell.
inline double ThreadCpuMs(ThreadHandle thread) {
#ifdef _WIN32
  const HANDLE handle = pthread_gethandle(static_cast<pthread_t>(thread));
  FILETIME created, exited, kernel, user;
  if (!handle || !::GetThreadTimes(handle, &created, &exited, &kernel, &user)) return -1;
  auto hns = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(hns(kernel) + hns(user)) / 1e4;
#else
  clockid_t clock;
  if (pthread_getcpuclockid(static_cast<pthread_t>(thread), &clock) != 0) return -1;
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return -1;
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
#endif
}

}  // namespace kelcast
