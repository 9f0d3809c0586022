// The kelcast verbs' tests run the binary as a child process: spawning it
// with its standard output on a pipe, reading that output with deadlines,
// and picking numbers out of it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/TestProcess.h"
#include "support/TestTempDir.h"

namespace kelcast {

namespace cli_test {

// A child process with its standard output on a pipe. Standard error is
// inherited (its log shows in the test's output) unless `captureErrors`
// puts it on a second pipe (Errors()). Killed, not stopped, when it goes
// out of scope while running. Line ends read "\n" on every system.
class Child {
 public:
  // `env`: NAME=VALUE entries set (or replaced) in the child's environment;
  // a bare NAME removes that variable.
  explicit Child(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                 bool captureErrors = false)
      : started_(process_.StartPiped(args, env, captureErrors)) {}
  ~Child() { process_.Kill(); }
  bool Started() const { return started_; }
  // SIGINT and SIGTERM also on Windows (Ctrl-C there); see TestProcess.
  void Signal(int signal) { (void)process_.Signal(signal); }
  void Kill() { (void)process_.Kill(); }
  // Reads standard output until it holds `text` and a line end after it, or
  // the time is up.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    const bool found = process_.ReadUntil(text, timeoutMs);
    Take();
    return found;
  }
  // Reads everything until the child closes its output, then its exit code
  // (-1 when the time ran out; 128 + the signal that ended it).
  int Wait(int timeoutMs) {
    const int code = process_.Wait(timeoutMs);
    Take();
    return code;
  }
  // What the pipes had delivered at the last ReadUntil or Wait.
  const std::string& Output() const { return output_; }
  const std::string& Errors() const { return errors_; }  // with captureErrors

 private:
  void Take() {
    output_ = Lines(process_.Output());
    errors_ = Lines(process_.Errors());
  }
  static std::string Lines(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
  }

  TestProcess process_;
  const bool started_;
  std::string output_;
  std::string errors_;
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

inline std::string TempDir() { return TestTempDir::Make("kelcast-cli"); }

// A fresh folder for each test, removed afterwards.
class TempDirTest : public testing::Test {
 protected:
  void TearDown() override { TestTempDir::Remove(dir_); }
  const std::string dir_ = TempDir();
};

}  // namespace cli_test

}  // namespace kelcast
