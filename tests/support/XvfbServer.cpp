/*
 * Runs Xvfb as a child process that logs into a temporary folder of its own, and learns the
 * display number from a pipe. A Start that fails after making the folder leaves it for Stop to
 * remove. Stop ends the process before deleting the folder.
 */
#include "support/XvfbServer.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kelcast {

bool XvfbServer::Start(int width, int height, std::string& error) {
  char tmpl[] = "/tmp/kel-xvfb-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error = "no temporary folder";
    return false;
  }
  folder_ = tmpl;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    error = "no pipe";
    return false;
  }
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const bool started = process_.Start(
      {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "+extension",
       "Composite", "+extension", "RANDR", "+extension", "XTEST", "-noreset"},
      {}, folder_ + "/xvfb.log", pipeFds[1]);
  // While the parent held a write end too, an Xvfb that died early would give no end of file.
  close(pipeFds[1]);
  if (!started) {
    close(pipeFds[0]);
    error = "Xvfb cannot be started (is the xvfb package installed?)";
    return false;
  }
  std::string number;
  pollfd p{pipeFds[0], POLLIN, 0};
  // "99" and a newline give ":99"; a timeout or end of file also ends the loop.
  while (poll(&p, 1, 10000) > 0) {
    char c = 0;
    if (read(pipeFds[0], &c, 1) != 1 || c == '\n') break;
    number.push_back(c);
  }
  close(pipeFds[0]);
  if (number.empty()) {
    process_.Stop();
    error = "Xvfb did not report a display within 10 s (log: " + folder_ + "/xvfb.log)";
    return false;
  }
  display_ = ":" + number;
  return true;
}

void XvfbServer::Stop() {
  process_.Stop();
  if (folder_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
  folder_.clear();
}

}  // namespace kelcast
