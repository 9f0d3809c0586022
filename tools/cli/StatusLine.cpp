/*
 * Keeps one line on standard error up to date by returning to its start with \r. written_
 * remembers that such a line is there, so that a notice can blank it and the destructor can end
 * it.
 */
#include "tools/cli/StatusLine.h"

#include <unistd.h>

#include <cstdio>

namespace kelcast {

StatusLine::StatusLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

StatusLine::~StatusLine() {
  // Moves the shell prompt off the unfinished status line.
  if (written_) std::fputc('\n', stderr);
}

void StatusLine::Update(double seconds, uint64_t frames, double fps, double kbps) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::fprintf(stderr, "\r%6.1f s  %8llu frames  %5.1f fps  %7.0f kbit/s ", seconds,
               static_cast<unsigned long long>(frames), fps, kbps);
  std::fflush(stderr);
  written_ = true;
}

void StatusLine::Say(const std::string& text) {
  if (!terminal_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Padded to 60 columns so that a shorter text covers what a longer one left.
  std::fprintf(stderr, "\r%-60s", text.c_str());
  std::fflush(stderr);
  written_ = true;
}

void StatusLine::Notice(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Over the status line, which the next update writes again.
  if (written_) std::fprintf(stderr, "\r%-60s\r", "");
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace kelcast
