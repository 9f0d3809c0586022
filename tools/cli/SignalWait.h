// Ctrl-C and SIGTERM for the kelcast verbs without a signal handler: Block
// (in main, before any thread starts, so every thread inherits the mask)
// keeps the signals pending, and Wait takes them synchronously.
#pragma once

namespace kelcast {

class SignalWait {
 public:
  static void Block();
  // Waits up to `milliseconds`; true when SIGINT or SIGTERM arrived.
  static bool Wait(int milliseconds);
  // Waits up to `milliseconds` for SIGINT, SIGTERM or SIGUSR1 (the receiver
  // emulator's "drop the media connections"): the signal, or 0.
  static int WaitAny(int milliseconds);
};

}  // namespace kelcast
