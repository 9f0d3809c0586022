// Processes, the shell, the system clock tick and scheduling hints. Any thread may call.
#pragma once

#include <cstdint>
#include <string>

namespace kelcast {

enum class KelThreadPriority { kNormal = 0, kAboveNormal = 1, kHighest = 2, kMultimedia = 3 };

class IProcessSystem {
 public:
  virtual ~IProcessSystem() = default;

  // Running processes whose executable name is `exeName` (case-insensitive).
  virtual int CountProcesses(const std::wstring& exeName) = 0;
  // Asks the shell to open `file` with `verb` ("open", "runas"...); true when launched.
  virtual bool ShellLaunch(const std::wstring& verb, const std::wstring& file,
                           const std::wstring& parameters) = 0;
  // Ends every process named `exeName`; returns how many there were.
  virtual int TerminateProcesses(const std::wstring& exeName) = 0;
  // Milliseconds since an arbitrary start, 32 bits as the system tick count.
  virtual uint32_t GetTickCount() = 0;
  // Raise and restore the system timer resolution. Linux timers are already
  // fine-grained, so back ends only count the calls.
  virtual void TimeBeginPeriod(uint32_t milliseconds) = 0;
  virtual void TimeEndPeriod(uint32_t milliseconds) = 0;
  // A scheduling hint for the calling thread; best effort.
  virtual void SetThreadPriorityHint(KelThreadPriority priority) = 0;
};

}  // namespace kelcast
