// What the kelcast verbs show of the library's log. Verbose (KELCAST_VERBOSE=1
// or -v): every log line and FFmpeg's messages on standard error. Otherwise
// none of them: a verb prints its own one-line outcome, and where that
// outcome needs the library's reason (a platform that cannot start) it takes
// the last error line the library logged (LastError), kept by a log sink.
//
// Threads: Setup once from main before any thread starts; LastError from any
// thread.
#pragma once

#include <string>

namespace kelcast {

class CliLog {
 public:
  static void Setup(bool verbose);
  static bool Verbose();
  // The text of the last error line logged since Setup, without the function
  // name in front; empty when there was none.
  static std::string LastError();
};

}  // namespace kelcast
