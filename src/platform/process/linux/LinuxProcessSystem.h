// Processes of a Linux host: /proc for the process table, the monotonic
// clock for ticks, and the desktop's opener (xdg-open) for shell launches.
//
// Names match case-insensitively the process's name (/proc/PID/comm) or the
// base name of its executable's path in its command line; a name ending in
// ".exe" also matches without it. ShellLaunch runs no shell: "open" of a
// file starts `xdg-open FILE`, or FILE itself with `parameters` split at
// blanks when FILE is an executable path; other verbs are refused. The
// started program is detached (it is no child of this process afterwards).
// Timer resolution and priority hints are only counted. Any thread may call.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/process/IProcessSystem.h"

namespace kelcast {

class LinuxProcessSystem : public IProcessSystem {
 public:
  // `procRoot` is "/proc" except in tests.
  explicit LinuxProcessSystem(std::string procRoot = "/proc", std::string opener = "xdg-open")
      : procRoot_(std::move(procRoot)), opener_(std::move(opener)) {}

  int CountProcesses(const std::wstring& exeName) override;
  bool ShellLaunch(const std::wstring& verb, const std::wstring& file,
                   const std::wstring& parameters) override;
  int TerminateProcesses(const std::wstring& exeName) override;
  uint32_t GetTickCount() override;
  void TimeBeginPeriod(uint32_t) override { timerBegins_.fetch_add(1); }
  void TimeEndPeriod(uint32_t) override { timerEnds_.fetch_add(1); }
  void SetThreadPriorityHint(KelThreadPriority) override { priorityHints_.fetch_add(1); }

  int TimerPeriodBegins() const { return timerBegins_.load(); }
  int TimerPeriodEnds() const { return timerEnds_.load(); }

 private:
  std::vector<int> FindProcesses(const std::wstring& exeName);
  // Starts argv[0] (found on PATH) detached; true once it is running.
  static bool SpawnDetached(const std::vector<std::string>& argv);

  const std::string procRoot_;
  const std::string opener_;
  std::atomic<int> timerBegins_{0};
  std::atomic<int> timerEnds_{0};
  std::atomic<int> priorityHints_{0};
};

}  // namespace kelcast
