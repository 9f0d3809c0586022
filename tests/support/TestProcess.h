// A server or tool that a test starts, known by its pid and stopped by it
// (never by name). Standard output and error go to a log file. The child is
// killed when the thread that started it ends, so a test killed by its
// time-out leaves no server behind: start servers on the test's own thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelcast {

class TestProcess {
 public:
  TestProcess() = default;
  ~TestProcess() { Stop(); }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  // argv[0] is looked up on PATH; `env` ("NAME=value") adds to or replaces
  // this process's environment; `passFd` (if >= 0) becomes the child's fd 3.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& logPath, int passFd = -1);
  // SIGTERM, up to 3 s for it to end, then SIGKILL; reaps it.
  void Stop();
  // Waits up to `timeoutMs` for it to end by itself: its exit code, or -1.
  int Wait(int timeoutMs);
  bool Running();
  void Signal(int signal);
  pid_t Pid() const { return pid_; }

  // Runs a tool to its end (at most `timeoutMs`): its exit code, or -1.
  static int Run(const std::vector<std::string>& argv, int timeoutMs = 10000,
                 const std::string& logPath = "/dev/null");

 private:
  pid_t pid_ = -1;
  int status_ = 0;
};

}  // namespace kelcast
