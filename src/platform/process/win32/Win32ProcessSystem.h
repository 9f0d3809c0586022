// Processes of a Win32 host: the Toolhelp32 process snapshot, the shell's
// open verb, the system tick, WinMM's timer resolution and thread
// priorities.
//
// Names match the snapshot's executable name case-insensitively; a name
// without ".exe" matches one with it. TerminateProcesses ends the processes
// (TerminateProcess, exit code 1) other than this one. ShellLaunch takes only
// the "open" verb (or none, which is the same): the file is opened by
// ShellExecuteW, with its parameters as one string the started program
// parses itself, shown normally (SW_SHOW). For that call the thread's WOW64
// file-system redirection is switched off when it is on (a 32-bit process on
// 64-bit Windows would otherwise find System32 programs such as osk.exe in
// SysWOW64, where there is none), and switched back on afterwards.
// kMultimedia raises the calling thread to time-critical; the sound back end
// registers its own threads with AVRT. Any thread may call.
#pragma once

#include <atomic>
#include <string>

#include "platform/process/IProcessSystem.h"

namespace kelcast {

class Win32ProcessSystem : public IProcessSystem {
 public:
  int CountProcesses(const std::wstring& exeName) override;
  bool ShellLaunch(const std::wstring& verb, const std::wstring& file,
                   const std::wstring& parameters) override;
  int TerminateProcesses(const std::wstring& exeName) override;
  uint32_t GetTickCount() override;
  void TimeBeginPeriod(uint32_t milliseconds) override;
  void TimeEndPeriod(uint32_t milliseconds) override;
  void SetThreadPriorityHint(KelThreadPriority priority) override;

  // What the last ShellLaunch's ShellExecuteW returned (above 32 on
  // success), and whether it had switched WOW64 redirection off for it.
  int LastShellResult() const { return lastShellResult_.load(); }
  bool LastLaunchDisabledRedirection() const { return lastRedirectionOff_.load(); }

 private:
  std::atomic<int> lastShellResult_{0};
  std::atomic<bool> lastRedirectionOff_{false};
};

}  // namespace kelcast
