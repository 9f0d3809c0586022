// The one progress line a human sees while casting, rewritten in place on
// standard error, and only when standard error is a terminal (a pipe or a
// log file gets nothing).
#pragma once

#include <cstdint>

class StatusLine {
 public:
  StatusLine();
  ~StatusLine();
  // Elapsed seconds, frames so far, their rate over the last interval and
  // the video bitrate.
  void Update(double seconds, uint64_t frames, double fps, double kbps);

 private:
  bool terminal_;
  bool written_ = false;
};
