/*
 * Blocks three signals and collects them with sigtimedwait, so a stop or drop request arrives as a
 * return value, not in a handler. Both waits share one signal set and one time conversion.
 */
#include "tools/cli/SignalWait.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace kelcast {

namespace {
sigset_t Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

// 2500 gives 2 s and 500000000 ns; the nanoseconds must stay below one second.
timespec Timeout(int milliseconds) {
  return timespec{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
}
}  // namespace

void SignalWait::Block() {
  const sigset_t set = Signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// A SIGUSR1 collected here is consumed, so a later WaitAny no longer sees it.
bool SignalWait::Wait(int milliseconds) {
  const sigset_t set = Signals();
  const timespec timeout = Timeout(milliseconds);
  while (true) {
    const int s = sigtimedwait(&set, nullptr, &timeout);
    if (s == SIGINT || s == SIGTERM) return true;
    // Another signal: wait the whole time again.
    if ((s < 0 && errno == EINTR) || s == SIGUSR1) continue;
    return false;
  }
}

SignalWait::Event SignalWait::WaitAny(int milliseconds) {
  const sigset_t set = Signals();
  const timespec timeout = Timeout(milliseconds);
  while (true) {
    const int s = sigtimedwait(&set, nullptr, &timeout);
    if (s == SIGUSR1) return Event::kDropMedia;
    // SIGUSR1 has returned above, which leaves SIGINT and SIGTERM.
    if (s > 0) return Event::kStop;
    if (s < 0 && errno == EINTR) continue;
    return Event::kNone;
  }
}

}  // namespace kelcast
