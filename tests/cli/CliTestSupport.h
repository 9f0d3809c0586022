// The kelcast verbs' tests run the binary as a child process: spawning it
// with its standard output on a pipe, reading that output with deadlines,
// and picking numbers out of it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace kelcast {

namespace cli_test {

using Clock = std::chrono::steady_clock;

// A child process with its standard output on a pipe. Standard error is
// inherited (its log shows in the test's output) unless `captureErrors`
// puts it on a second pipe (Errors()).
class Child {
 public:
  // `env`: NAME=VALUE entries set (or replaced) in the child's environment;
  // a bare NAME removes that variable.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 bool captureErrors = false) {
    int fds[2];
    if (pipe(fds) != 0) return;
    int errFds[2] = {-1, -1};
    if (captureErrors && pipe(errFds) != 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (captureErrors) {
      posix_spawn_file_actions_adddup2(&actions, errFds[1], STDERR_FILENO);
      posix_spawn_file_actions_addclose(&actions, errFds[0]);
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
      bool replaced = false;
      for (const auto& mine : env) {
        const std::string name = mine.substr(0, mine.find('=')) + "=";
        replaced |= std::strncmp(*e, name.c_str(), name.size()) == 0;
      }
      if (!replaced) entries.emplace_back(*e);
    }
    for (const auto& mine : env) {
      if (mine.find('=') != std::string::npos) entries.push_back(mine);
    }
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
    if (captureErrors) {
      close(errFds[1]);
      err_ = errFds[0];
    }
  }
  ~Child() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  bool Started() const { return pid_ > 0; }
  void Signal(int signal) {
    if (pid_ > 0 && !exited_) kill(pid_, signal);
  }
  // Reads standard output until it holds `text` and a line end after it, or
  // the time is up.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const size_t at = output_.find(text);
      if (at != std::string::npos && output_.find('\n', at) != std::string::npos) return true;
      if (!ReadSome(deadline)) return false;
    }
  }
  // Reads everything until the child closes its output, then its exit code
  // (-1 when the time ran out).
  int Wait(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (ReadSome(deadline)) {
    }
    while (Clock::now() < deadline) {
      int status = 0;
      const pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pollfd none{-1, 0, 0};
      poll(&none, 0, 20);
    }
    return -1;
  }
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }  // with captureErrors

 private:
  // Reads what either pipe has; false once standard output is closed or the
  // time is up. Standard error is drained alongside so the child never
  // blocks on it.
  bool ReadSome(Clock::time_point deadline) {
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
      if (poll(p, err_ >= 0 ? 2 : 1, static_cast<int>(left)) <= 0) return false;
      char buffer[4096];
      if (err_ >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
        const ssize_t n = read(err_, buffer, sizeof buffer);
        if (n > 0) {
          errors_.append(buffer, static_cast<size_t>(n));
        } else {
          close(err_);
          err_ = -1;
        }
      }
      if (p[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) {
          DrainErrors();
          return false;
        }
        output_.append(buffer, static_cast<size_t>(n));
        return true;
      }
    }
  }
  // After standard output closed: what is left on standard error.
  void DrainErrors() {
    char buffer[4096];
    while (err_ >= 0) {
      pollfd p{err_, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = read(err_, buffer, sizeof buffer);
      if (n <= 0) break;
      errors_.append(buffer, static_cast<size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string errors_;
  bool exited_ = false;
  std::string output_;
};

// The number right after `before` in `text`, or -1.
inline long NumberAfter(const std::string& text, const std::string& before) {
  const size_t at = text.find(before);
  if (at == std::string::npos) return -1;
  return std::strtol(text.c_str() + at + before.size(), nullptr, 10);
}

// The number right before `after` in `text`, or -1.
inline long NumberBefore(const std::string& text, const std::string& after) {
  size_t end = text.find(after);
  if (end == std::string::npos) return -1;
  size_t begin = end;
  while (begin > 0 && std::isdigit(static_cast<unsigned char>(text[begin - 1]))) --begin;
  return begin < end ? std::stol(text.substr(begin, end - begin)) : -1;
}

inline std::string TempDir() {
  char pattern[] = "/tmp/kelcast-cli-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? dir : "/tmp";
}

// A fresh folder for each test, removed afterwards.
class TempDirTest : public testing::Test {
 protected:
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string dir_ = TempDir();
};

}  // namespace cli_test

}  // namespace kelcast
