// What TestProcess does alike on every system: the environment, the pipe
// readers, Run and Stop. The launch and the waits are in the .posix.cpp and
// .win32.cpp bodies.
#include "support/TestProcess.h"

#include <csignal>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace kelcast {

namespace {

bool SameName(const std::string& a, const std::string& b, bool caseInsensitive) {
  if (a.size() != b.size()) return false;
  if (!caseInsensitive) return a == b;
  return std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string NameOf(const std::string& entry) {
  // Windows keeps per-drive entries such as "=C:=C:\": their name starts
  // after the leading '='.
  return entry.substr(0, entry.find('=', 1));
}

}  // namespace

TestProcess::~TestProcess() { Stop(); }

std::vector<std::string> TestProcess::MergedEnvironment(const std::vector<std::string>& current,
                                                        const std::vector<std::string>& env,
                                                        bool caseInsensitive) {
  std::vector<std::string> merged;
  for (const std::string& entry : current) {
    const std::string name = NameOf(entry);
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& mine) {
      return SameName(NameOf(mine), name, caseInsensitive);
    });
    if (!replaced) merged.push_back(entry);
  }
  for (const std::string& mine : env) {
    if (mine.find('=') != std::string::npos) merged.push_back(mine);
  }
  return merged;
}

bool TestProcess::StartPiped(const std::vector<std::string>& argv,
                             const std::vector<std::string>& env, bool captureErrors) {
  if (pid_ > 0 || argv.empty()) return false;
  PipeEnd outRead = kNoPipe, outWrite = kNoPipe, errRead = kNoPipe, errWrite = kNoPipe;
  if (!MakePipe(&outRead, &outWrite)) return false;
  if (captureErrors && !MakePipe(&errRead, &errWrite)) {
    ClosePipe(outRead);
    ClosePipe(outWrite);
    return false;
  }
  const bool started = Launch(argv, env, "", false, outWrite, errWrite, -1);
  // Only the child holds the write ends now, so its exit ends the streams.
  ClosePipe(outWrite);
  ClosePipe(errWrite);
  if (!started) {
    ClosePipe(outRead);
    ClosePipe(errRead);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    output_.clear();
    errors_.clear();
  }
  StartReader(outRead, &output_);
  if (errRead != kNoPipe) StartReader(errRead, &errors_);
  return true;
}

bool TestProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                        const std::string& logPath, int passFd) {
  if (pid_ > 0 || argv.empty()) return false;
  return Launch(argv, env, logPath, logPath.empty(), kNoPipe, kNoPipe, passFd);
}

void TestProcess::StartReader(PipeEnd end, std::string* into) {
  {
    std::lock_guard<std::mutex> lock(outputMutex_);
    ++openPipes_;
  }
  readers_.emplace_back([this, end, into] {
    char buffer[4096];
    while (true) {
      const long n = ReadPipe(end, buffer, sizeof buffer);
      std::lock_guard<std::mutex> lock(outputMutex_);
      if (n <= 0) {
        --openPipes_;
        outputChanged_.notify_all();
        break;
      }
      into->append(buffer, static_cast<size_t>(n));
      outputChanged_.notify_all();
    }
    ClosePipe(end);
  });
}

void TestProcess::JoinReaders() {
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

bool TestProcess::ReadUntil(const std::string& text, int timeoutMs) {
  std::unique_lock<std::mutex> lock(outputMutex_);
  auto found = [&] {
    const size_t at = output_.find(text);
    return at != std::string::npos && output_.find('\n', at) != std::string::npos;
  };
  // Output that has ended will not hold it later.
  outputChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [&] { return found() || openPipes_ == 0; });
  return found();
}

std::string TestProcess::Output() {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return output_;
}

std::string TestProcess::Errors() {
  std::lock_guard<std::mutex> lock(outputMutex_);
  return errors_;
}

int TestProcess::Wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  {
    // The output ends when the child (and anything it passed the pipes to)
    // is gone: read it all before taking the exit code.
    std::unique_lock<std::mutex> lock(outputMutex_);
    if (!outputChanged_.wait_until(lock, deadline, [this] { return openPipes_ == 0; })) return -1;
  }
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  int code = -1;
  if (!WaitProcess(static_cast<int>(std::max<int64_t>(0, left.count())), &code)) return -1;
  JoinReaders();
  Release();
  return code;
}

void TestProcess::Stop() {
  if (pid_ > 0) {
    Signal(SIGTERM);
    if (Wait(3000) == -1 && pid_ > 0) {
      Kill();
      int code = -1;
      (void)WaitProcess(-1, &code);
      Release();
    }
  }
  // Killed or not, a grandchild may still hold a pipe; the child is gone, so
  // the readers end once it does.
  JoinReaders();
}

int TestProcess::Run(const std::vector<std::string>& argv, int timeoutMs,
                     const std::string& logPath) {
  TestProcess p;
  if (!p.Start(argv, {}, logPath)) return -1;
  return p.Wait(timeoutMs);
}

}  // namespace kelcast
