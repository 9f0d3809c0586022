#include "tools/cli/SignalWait.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kelcast {

namespace {
// The handler runs on a thread the system starts for each event.
std::mutex mutex;
std::condition_variable arrived;
int pending = 0;  // guarded by mutex: stop requests no Wait has taken yet

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ++pending;
      }
      arrived.notify_all();
      // The system ends the process once this returns from a close (and a
      // few seconds after it in any case): waiting here lets the verb stop
      // its streams and print its summary first.
      if (event == CTRL_CLOSE_EVENT) ::Sleep(INFINITE);
      return TRUE;
    }
    default:
      return FALSE;  // log-off and shut-down: the system's default
  }
}
}  // namespace

void SignalWait::Block() {
  // Also undoes an inherited "ignore Ctrl-C" (a process started with
  // CREATE_NEW_PROCESS_GROUP has it).
  ::SetConsoleCtrlHandler(nullptr, FALSE);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool SignalWait::Wait(int milliseconds) { return WaitAny(milliseconds) == Event::kStop; }

SignalWait::Event SignalWait::WaitAny(int milliseconds) {
  std::unique_lock<std::mutex> lock(mutex);
  if (!arrived.wait_for(lock, std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds),
                        [] { return pending > 0; }))
    return Event::kNone;
  --pending;
  return Event::kStop;
}

}  // namespace kelcast
