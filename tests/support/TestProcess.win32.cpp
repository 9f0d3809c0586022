#include <windows.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "frame/KelUtf8.h"
#include "support/TestProcess.h"

namespace kelcast {

namespace {

constexpr DWORD kKilledCode = 137;

// One launch or console hand-over at a time: a handle made inheritable for
// one child must not leak into another started at the same moment, and this
// process leaves its console while it interrupts a child.
std::mutex& LaunchMutex() {
  static std::mutex mutex;
  return mutex;
}

// Ctrl-C reaches this process too while it shares a child's console.
BOOL WINAPI SwallowInterrupt(DWORD type) { return type == CTRL_C_EVENT ? TRUE : FALSE; }

// One argument as the C runtime's parser reads it back: quotes around text
// with spaces or quotes, backslashes doubled only before a quote.
std::wstring Quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

// argv[0] found the way CreateProcessW would (the program's folder, the
// current one, the system's, then PATH; ".exe" added); empty when absent.
std::wstring FindProgram(const std::string& name) {
  const std::wstring wide = KelUtf8::ToWide(name);
  wchar_t found[MAX_PATH];
  const DWORD n = SearchPathW(nullptr, wide.c_str(), L".exe", MAX_PATH, found, nullptr);
  if (n == 0 || n >= MAX_PATH) return L"";
  return found;
}

// Wine starts an ELF file through CreateProcessW but hands back no process
// handle and none of the standard handles: such a child can be neither
// waited for nor read, so it is refused before it starts.
bool IsLinuxProgram(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char magic[4] = {};
  DWORD got = 0;
  const bool read = ReadFile(file, magic, sizeof magic, &got, nullptr) && got == sizeof magic;
  CloseHandle(file);
  return read && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

std::vector<std::string> CurrentEnvironment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) return entries;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) entries.push_back(KelUtf8::FromWide(e));
  FreeEnvironmentStringsW(block);
  return entries;
}

// Sorted by name without regard to case, as Windows keeps its own blocks;
// each entry ends with a NUL and the block with another.
std::wstring EnvironmentBlock(std::vector<std::string> entries) {
  std::vector<std::wstring> wide;
  for (const std::string& e : entries) wide.push_back(KelUtf8::ToWide(e));
  std::sort(wide.begin(), wide.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const std::wstring& e : wide) {
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

HANDLE Inheritable(HANDLE h) {
  HANDLE copy = nullptr;
  if (!h || h == INVALID_HANDLE_VALUE) return nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

HANDLE OpenInheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

bool TestProcess::MakePipe(PipeEnd* readEnd, PipeEnd* writeEnd) {
  HANDLE r = nullptr, w = nullptr;
  if (!CreatePipe(&r, &w, nullptr, 0)) return false;
  *readEnd = reinterpret_cast<PipeEnd>(r);
  *writeEnd = reinterpret_cast<PipeEnd>(w);
  return true;
}

void TestProcess::ClosePipe(PipeEnd end) {
  if (end != kNoPipe) CloseHandle(reinterpret_cast<HANDLE>(end));
}

long TestProcess::ReadPipe(PipeEnd end, char* buffer, size_t size) {
  DWORD got = 0;
  // ERROR_BROKEN_PIPE: every write end is closed, the end of the stream.
  if (!ReadFile(reinterpret_cast<HANDLE>(end), buffer, static_cast<DWORD>(size), &got, nullptr))
    return 0;
  return static_cast<long>(got);
}

bool TestProcess::Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& logPath, bool discard, PipeEnd out, PipeEnd err,
                         int passFd) {
  if (passFd >= 0) {
    std::fprintf(stderr, "TestProcess: passing a descriptor to a child is POSIX only\n");
    return false;
  }
  const std::wstring program = FindProgram(argv[0]);
  if (program.empty()) return false;
  if (IsLinuxProgram(program)) {
    std::fprintf(stderr, "TestProcess: %s is a Linux program, which a Windows process cannot wait for\n",
                 argv[0].c_str());
    return false;
  }
  std::wstring commandLine = Quote(program);
  for (size_t i = 1; i < argv.size(); ++i) commandLine += L" " + Quote(KelUtf8::ToWide(argv[i]));
  std::wstring environment = EnvironmentBlock(MergedEnvironment(CurrentEnvironment(), env, true));

  std::lock_guard<std::mutex> lock(LaunchMutex());
  // The handles the child gets, inheritable only for the time of this launch.
  HANDLE in = OpenInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  HANDLE stdOut = nullptr, stdErr = nullptr;
  if (out == kNoPipe && err == kNoPipe) {
    stdOut = discard ? OpenInheritable(L"NUL", GENERIC_WRITE, OPEN_EXISTING)
                     : OpenInheritable(KelUtf8::ToWide(logPath), FILE_APPEND_DATA, OPEN_ALWAYS);
    stdErr = Inheritable(stdOut);
  } else {
    stdOut = Inheritable(reinterpret_cast<HANDLE>(out));
    stdErr = Inheritable(err != kNoPipe ? reinterpret_cast<HANDLE>(err) : GetStdHandle(STD_ERROR_HANDLE));
  }
  auto closeAll = [&] {
    for (HANDLE h : {in, stdOut, stdErr})
      if (h) CloseHandle(h);
  };
  if (!in || !stdOut) {
    closeAll();
    return false;
  }

  // Only these handles pass to the child, not every inheritable one.
  std::vector<HANDLE> passed = {in, stdOut};
  if (stdErr) passed.push_back(stdErr);
  SIZE_T attributeBytes = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeBytes);
  std::vector<char> attributeStore(attributeBytes);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeStore.data());
  const bool listed =
      InitializeProcThreadAttributeList(attributes, 1, 0, &attributeBytes) &&
      UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed.data(),
                                passed.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = stdOut;
  startup.StartupInfo.hStdError = stdErr ? stdErr : stdOut;
  startup.lpAttributeList = listed ? attributes : nullptr;
  // A hidden console of its own, so that Interrupt can reach it alone;
  // suspended until it is in its job.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED;
  if (listed) flags |= EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                      flags, &environment[0], nullptr, &startup.StartupInfo, &info);
  if (listed) DeleteProcThreadAttributeList(attributes);
  closeAll();
  if (!created) return false;
  if (!info.hProcess) {
    // Not a Windows process after all (see IsLinuxProgram).
    if (info.hThread) CloseHandle(info.hThread);
    return false;
  }

  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  const bool jobbed = job &&
                      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                              sizeof limits) &&
                      AssignProcessToJobObject(job, info.hProcess);
  if (!jobbed) {
    // A child that would outlive a killed test is not started at all.
    std::fprintf(stderr, "TestProcess: %s cannot be put in a job (error %lu)\n", argv[0].c_str(),
                 GetLastError());
    TerminateProcess(info.hProcess, kKilledCode);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (job) CloseHandle(job);
    return false;
  }
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = reinterpret_cast<intptr_t>(info.hProcess);
  job_ = reinterpret_cast<intptr_t>(job);
  pid_ = static_cast<int>(info.dwProcessId);
  return true;
}

bool TestProcess::WaitProcess(int timeoutMs, int* code) {
  if (!process_) return false;
  HANDLE process = reinterpret_cast<HANDLE>(process_);
  const DWORD r = WaitForSingleObject(process, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
  if (r == WAIT_TIMEOUT) return false;
  DWORD exitCode = 0;
  *code = r == WAIT_OBJECT_0 && GetExitCodeProcess(process, &exitCode) ? static_cast<int>(exitCode) : -1;
  return true;
}

void TestProcess::Release() {
  if (process_) CloseHandle(reinterpret_cast<HANDLE>(process_));
  // The child has ended; closing its job ends whatever it left running.
  if (job_) CloseHandle(reinterpret_cast<HANDLE>(job_));
  process_ = 0;
  job_ = 0;
  pid_ = -1;
}

bool TestProcess::Running() {
  if (!process_) return false;
  int code = -1;
  if (!WaitProcess(0, &code)) return true;
  Release();
  return false;
}

bool TestProcess::Interrupt() {
  if (pid_ <= 0) return false;
  std::lock_guard<std::mutex> lock(LaunchMutex());
  static const bool swallowing = SetConsoleCtrlHandler(SwallowInterrupt, TRUE) != FALSE;
  (void)swallowing;
  // A console's Ctrl-C goes to every process attached to it: this process
  // joins the child's console for the moment it takes.
  FreeConsole();
  const bool sent = AttachConsole(static_cast<DWORD>(pid_)) && GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
  FreeConsole();
  AttachConsole(ATTACH_PARENT_PROCESS);
  return sent;
}

bool TestProcess::Kill() {
  if (!job_) return false;
  return TerminateJobObject(reinterpret_cast<HANDLE>(job_), kKilledCode) != FALSE;
}

bool TestProcess::Signal(int signal) {
  if (signal == SIGINT || signal == SIGTERM) return Interrupt();
  return false;
}

}  // namespace kelcast
