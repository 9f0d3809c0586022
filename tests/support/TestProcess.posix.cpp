/*
 * Starts a child with fork and execve and collects its exit status with waitpid. Launch prepares
 * the strings, the program path and the log in the parent, so the child only has to wire its
 * descriptors and exec. The methods share pid_: Launch sets it and Release clears it. WaitProcess
 * reaps the child but leaves pid_ set, so its caller must call Release before the system can reuse
 * that number for another process.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/TestProcess.h"

extern char** environ;

namespace kelcast {

namespace {

// argv[0] on PATH (or itself when it holds a slash); empty when not found.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // A missing colon gives npos, which min cuts to the length. For "/a:/b" the entries are 0 to 2
    // and 3 to 5; start then becomes 6, past the size of 5, and the loop ends.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    struct stat st {};
    // Empty entries are skipped, and the regular-file test is needed because directories can pass
    // X_OK too.
    if (end > start && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

int CodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // SIGKILL (9) gives 137 and SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool TestProcess::MakePipe(PipeEnd* readEnd, PipeEnd* writeEnd) {
  int fds[2];
  // Close-on-exec keeps both ends out of other children, where a stray write end would hold the
  // stream open. The dup2 copies made in Launch do not carry the flag, so they survive execve.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  *readEnd = fds[0];
  *writeEnd = fds[1];
  return true;
}

void TestProcess::ClosePipe(PipeEnd end) {
  if (end != kNoPipe) ::close(static_cast<int>(end));
}

long TestProcess::ReadPipe(PipeEnd end, char* buffer, size_t size) {
  while (true) {
    const ssize_t n = ::read(static_cast<int>(end), buffer, size);
    if (n < 0 && errno == EINTR) continue;
    // An error counts as the end of the stream, so the reader thread stops.
    return n < 0 ? 0 : static_cast<long>(n);
  }
}

bool TestProcess::Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& logPath, bool discard, PipeEnd out, PipeEnd err,
                         int passFd) {
  std::vector<std::string> current;
  for (char** e = environ; *e; ++e) current.emplace_back(*e);
  const std::vector<std::string> environment = MergedEnvironment(current, env, false);
  // These arrays point into argv and environment, which must stay unchanged until execve. They are
  // built before the fork because allocating in the child of a threaded process can deadlock.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const std::string path = FindProgram(argv[0]);
  if (path.empty()) return false;
  int log = -1;
  if (out == kNoPipe && err == kNoPipe) {
    log = discard ? open("/dev/null", O_WRONLY | O_CLOEXEC)
                  : open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    if (log >= 0) close(log);
    return false;
  }
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server dies with the
    // test, even when a time-out kills the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that ends after prctl; a changed parent id shows that
    // it ended earlier.
    if (getppid() != parent) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    if (in >= 0) dup2(in, 0);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    if (out != kNoPipe) dup2(static_cast<int>(out), 1);
    if (err != kNoPipe) dup2(static_cast<int>(err), 2);
    if (passFd >= 0) dup2(passFd, 3);
    execve(path.c_str(), args.data(), envp.data());
    // Reached only when execve fails. Launch has still returned true in the parent, so the failure
    // shows up as exit code 127 from Wait.
    _exit(127);
  }
  if (log >= 0) close(log);
  pid_ = pid;
  return true;
}

bool TestProcess::WaitProcess(int timeoutMs, int* code) {
  if (pid_ <= 0) return false;
  int status = 0;
  if (timeoutMs < 0) {
    pid_t r;
    do {
      r = waitpid(static_cast<pid_t>(pid_), &status, 0);
    } while (r < 0 && errno == EINTR);
    *code = r == pid_ ? CodeOf(status) : -1;
    return true;
  }
  // waitpid takes no time-out: look every 10 ms until the deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == pid_) {
      *code = CodeOf(status);
      return true;
    }
    // With no such child left to wait for, polling on would be pointless, so it counts as ended
    // with code -1.
    if (r < 0 && errno != EINTR) {
      *code = -1;
      return true;
    }
    // Checked after waitpid, so a time-out of 0 still looks once.
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void TestProcess::Release() { pid_ = -1; }

bool TestProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (r == 0) return true;
  // The status is dropped here, so a Wait after this returns -1 rather than the exit code.
  Release();
  return false;
}

bool TestProcess::Signal(int signal) {
  // The pid_ test matters: kill with -1 would signal every process this one may signal.
  return pid_ > 0 && kill(static_cast<pid_t>(pid_), signal) == 0;
}

bool TestProcess::Interrupt() { return Signal(SIGINT); }

bool TestProcess::Kill() { return Signal(SIGKILL); }

}  // namespace kelcast
