/*
 * Implements process control on the Win32 API. Counting and terminating both work from the ids of
 * one Toolhelp snapshot, so a process may have ended, or a new one started, by the time the ids
 * are used. Failures are logged with the system's error code, and the caller sees only a count, a
 * bool or nothing. ShellLaunch also stores its last result and redirection state in members.
 */
#include "platform/process/win32/Win32ProcessSystem.h"

#include <windows.h>
#include <mmsystem.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <cwctype>
#include <vector>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"

namespace kelcast {

namespace {

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

bool EndsWithExe(const std::wstring& name) {
  // The name must be longer than the suffix, so ".exe" alone does not count as having one.
  return name.size() > 4 && SameName(name.substr(name.size() - 4), L".exe");
}

// Ids of the running processes named `exeName`.
std::vector<DWORD> FindProcesses(const std::wstring& exeName) {
  std::vector<DWORD> ids;
  if (exeName.empty()) return ids;
  // "notepad" finds both "notepad" and "notepad.exe"; "notepad.exe" does not find "notepad".
  const std::wstring withExe = EndsWithExe(exeName) ? exeName : exeName + L".exe";
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    KEL_LOG(2) << "CreateToolhelp32Snapshot failed (error " << ::GetLastError() << ")";
    return ids;
  }
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    const std::wstring name(entry.szExeFile);
    if (SameName(name, exeName) || SameName(name, withExe)) ids.push_back(entry.th32ProcessID);
  }
  ::CloseHandle(snapshot);
  return ids;
}

}  // namespace

int Win32ProcessSystem::CountProcesses(const std::wstring& exeName) {
  return static_cast<int>(FindProcesses(exeName).size());
}

int Win32ProcessSystem::TerminateProcesses(const std::wstring& exeName) {
  int count = 0;
  const DWORD self = ::GetCurrentProcessId();
  for (DWORD id : FindProcesses(exeName)) {
    // This process may carry the same name and must not end itself; it is not counted either.
    if (id == self) continue;
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (!process) {
      KEL_LOG(2) << "cannot open process " << id << " to end it (error " << ::GetLastError() << ")";
      continue;
    }
    // Ends the process at once with exit code 1 and no chance to clean up. The call does not wait,
    // so a counted process may still be closing.
    if (::TerminateProcess(process, 1)) {
      ++count;
    } else {
      KEL_LOG(2) << "cannot end process " << id << " (error " << ::GetLastError() << ")";
    }
    ::CloseHandle(process);
  }
  return count;
}

uint32_t Win32ProcessSystem::GetTickCount() { return ::GetTickCount(); }

bool Win32ProcessSystem::ShellLaunch(const std::wstring& verb, const std::wstring& file,
                                     const std::wstring& parameters) {
  if (verb != L"open" && !verb.empty()) {
    KEL_LOG(2) << "shell verb \"" << KelUtf8::FromWide(verb) << "\" is not supported here";
    return false;
  }
  if (file.empty()) return false;
  // For a 32-bit process on 64-bit Windows, System32 paths are redirected to SysWOW64; turning
  // that off lets `file` name the 64-bit program.
  PVOID redirection = nullptr;
  // Fails, and so is not reverted, where there is no WOW64 (a 32-bit
  // system or a 64-bit process).
  const bool redirectionOff = ::Wow64DisableWow64FsRedirection(&redirection) != FALSE;
  HINSTANCE result = ::ShellExecuteW(nullptr, L"open", file.c_str(),
                                     parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
  // Redirection is a per-thread setting that also affects loading DLLs, so it is restored straight
  // after the launch and before any return.
  if (redirectionOff) ::Wow64RevertWow64FsRedirection(redirection);
  // The HINSTANCE is no real handle here but a number: above 32 means success, 32 or less is an
  // error code.
  const int code = static_cast<int>(reinterpret_cast<INT_PTR>(result));
  // Stored ahead of the check so that failed launches are recorded too.
  lastShellResult_.store(code);
  lastRedirectionOff_.store(redirectionOff);
  if (code <= 32) {
    KEL_LOG(2) << "ShellExecuteW cannot open " << KelUtf8::FromWide(file) << " (code " << code << ")";
    return false;
  }
  return true;
}

void Win32ProcessSystem::TimeBeginPeriod(uint32_t milliseconds) {
  // Each successful begin needs a matching TimeEndPeriod with the same value.
  if (::timeBeginPeriod(milliseconds) != TIMERR_NOERROR) {
    KEL_LOG(2) << "timeBeginPeriod(" << milliseconds << ") refused";
  }
}

void Win32ProcessSystem::TimeEndPeriod(uint32_t milliseconds) {
  if (::timeEndPeriod(milliseconds) != TIMERR_NOERROR) {
    KEL_LOG(2) << "timeEndPeriod(" << milliseconds << ") refused";
  }
}

void Win32ProcessSystem::SetThreadPriorityHint(KelThreadPriority priority) {
  int level = THREAD_PRIORITY_NORMAL;
  switch (priority) {
    case KelThreadPriority::kNormal:
      level = THREAD_PRIORITY_NORMAL;
      break;
    case KelThreadPriority::kAboveNormal:
      level = THREAD_PRIORITY_ABOVE_NORMAL;
      break;
    case KelThreadPriority::kHighest:
      level = THREAD_PRIORITY_HIGHEST;
      break;
    case KelThreadPriority::kMultimedia:
      // The highest level short of the real-time class; a busy thread at this level can starve
      // others.
      level = THREAD_PRIORITY_TIME_CRITICAL;
      break;
  }
  // Applies to the calling thread only, and a refusal leaves its priority as it was.
  if (!::SetThreadPriority(::GetCurrentThread(), level)) {
    KEL_LOG(2) << "SetThreadPriority(" << level << ") failed (error " << ::GetLastError() << ")";
  }
}

}  // namespace kelcast
