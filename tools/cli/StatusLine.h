// The one progress line a human sees while casting, rewritten in place on
// standard error, and only when standard error is a terminal (a pipe or a
// log file gets nothing). Notices (one line in words) go to standard error
// whatever it is, above the status line. Any thread may call it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace kelcast {

class StatusLine {
 public:
  StatusLine();
  ~StatusLine();
  // Elapsed seconds, frames so far, their rate over the last interval and
  // the video bitrate.
  void Update(double seconds, uint64_t frames, double fps, double kbps);
  // In place of the figures while the figures mean nothing ("reconnecting").
  void Say(const std::string& text);
  // One line of its own on standard error.
  void Notice(const std::string& line);

 private:
  std::mutex mutex_;  // guards written_ and the writes
  const bool terminal_;
  bool written_ = false;
};

}  // namespace kelcast
