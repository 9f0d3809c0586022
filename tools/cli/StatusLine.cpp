#include "tools/cli/StatusLine.h"

#include <unistd.h>

#include <cstdio>

StatusLine::StatusLine() : terminal_(isatty(STDERR_FILENO) == 1) {}

StatusLine::~StatusLine() {
  if (written_) std::fputc('\n', stderr);
}

void StatusLine::Update(double seconds, uint64_t frames, double fps, double kbps) {
  if (!terminal_) return;
  std::fprintf(stderr, "\r%6.1f s  %8llu frames  %5.1f fps  %7.0f kbit/s ", seconds,
               static_cast<unsigned long long>(frames), fps, kbps);
  std::fflush(stderr);
  written_ = true;
}
