/*
 * Takes SIGINT and SIGTERM synchronously: Block masks them in the calling thread, so they stay
 * pending until Wait collects one. Threads started after Block inherit the mask; one without it
 * could receive the signal with its default action.
 */
#include "tools/cli/SignalWait.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {
sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void SignalWait::Block() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool SignalWait::Wait(int milliseconds) {
  const sigset_t set = Signals();
  // Whole seconds and the rest in nanoseconds: 1500 gives 1 s and 500000000 ns.
  timespec timeout{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  while (true) {
    const int s = sigtimedwait(&set, nullptr, &timeout);
    if (s == SIGINT || s == SIGTERM) return true;
    if (s < 0 && errno == EINTR) continue;  // another signal: wait the whole time again
    return false;
  }
}
