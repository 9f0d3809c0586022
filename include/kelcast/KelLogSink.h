// Where the library's log lines go, when a host wants them itself.
//
// Without a sink the library writes its lines through glog and, at its first
// line, starts glog for standard error (logtostderr) unless the host has
// started glog already. Once a host installs a sink, the library no longer
// starts glog or sets any of its process-wide flags: glog's own output is the
// host's to configure, and the library's lines at the sink's level and above
// also reach the callback. Removing the sink restores the default.
//
// Threads: the callback runs on whichever library thread writes the line
// (workers, timers, the session's receiving thread, the host's own thread
// inside an operation), with glog's sink lock held for reading. It must be
// thread-safe, return promptly, and neither call Install or Remove nor call
// into a service. Install and Remove may be called from any thread; once
// Remove (or a replacing Install) returns, the old callback is not called
// again.
#pragma once

#include <functional>
#include <string>

#include "kelcast/KelExport.h"

namespace kelcast {

enum class KelLogLevel : int {
  kInfo = 1,
  kWarning = 2,
  kError = 3,
};

class KELCAST_API KelLogSink {
 public:
  // One library line: its level, the source it came from ("KelMediaVideoPusher"),
  // the line number there, and its text ("Class::Function: message").
  using Callback = std::function<void(KelLogLevel level, const std::string& source, int line,
                                      const std::string& text)>;

  // Sends every library line at `level` or above to `callback`, replacing an
  // installed sink. An empty callback removes the sink.
  static void Install(KelLogLevel level, Callback callback);
  // Removes the installed sink, if any.
  static void Remove();
  static bool Installed();

  KelLogSink() = delete;
};

}  // namespace kelcast
