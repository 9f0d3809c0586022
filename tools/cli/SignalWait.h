// Ctrl-C and SIGTERM for the kelcast verbs without a signal handler of their
// own. Block, in main before any thread starts, makes the stop requests wait
// for Wait: on POSIX systems it blocks the signals in every thread (the mask
// is inherited) and Wait takes them synchronously; on Windows it installs a
// console control handler (Ctrl-C, Ctrl-Break, the console closing) whose
// request wakes Wait. Either way a request is taken once, by one Wait.
// Any thread may wait after Block.
#pragma once

namespace kelcast {

class SignalWait {
 public:
  enum class Event {
    kNone,        // the time ran out
    kStop,        // SIGINT or SIGTERM; on Windows a console control event
    kDropMedia,   // SIGUSR1: the receiver emulator's "drop the media
                  // connections"; Windows has no such signal
  };

  static void Block();
  // Waits up to `milliseconds`; true when a stop arrived.
  static bool Wait(int milliseconds);
  // Waits up to `milliseconds` for a stop or a drop.
  static Event WaitAny(int milliseconds);
};

}  // namespace kelcast
