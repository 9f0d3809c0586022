/*
 * Finds processes by scanning the process table and starts programs without a shell. Counting and
 * terminating share one scan, whose result is a snapshot: a listed process may have ended before
 * it is used. A launch first decides between running the file itself and passing it to the opener,
 * then SpawnDetached forks twice and learns through a pipe whether exec worked. No locks are
 * needed, since the strings are constant and the counters atomic.
 */
#include "platform/process/linux/LinuxProcessSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"

extern char** environ;

namespace kelcast {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The first NUL-terminated item of /proc/PID/cmdline.
std::string ReadArgv0(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string arg;
  std::getline(in, arg, '\0');
  return arg;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// `name` on PATH (or itself when it holds a slash); empty when not found.
std::string FindOnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry traditionally means the current directory; it is skipped here.
    if (dir.empty()) continue;
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

}  // namespace

std::vector<int> LinuxProcessSystem::FindProcesses(const std::wstring& exeName) {
  std::vector<int> pids;
  const std::string wanted = Lower(KelUtf8::FromWide(exeName));
  if (wanted.empty()) return pids;
  std::string stem = wanted;
  if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".exe") == 0)
    stem.resize(stem.size() - 4);
  // The kernel keeps only the first 15 bytes of a process's name.
  auto matches = [&](const std::string& name, bool truncated) {
    const std::string n = Lower(name);
    if (n.empty()) return false;
    if (n == wanted || n == stem) return true;
    // "chromium-browser" has 16 bytes, so its comm reads "chromium-browse" and matches by its
    // first 15. Shorter names must match in full.
    return truncated && n.size() == 15 && (wanted.compare(0, 15, n) == 0 || stem.compare(0, 15, n) == 0);
  };
  DIR* dir = opendir(procRoot_.c_str());
  if (!dir) return pids;
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    // The table also holds entries that are not processes, such as "meminfo" and "self".
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    const std::string base = procRoot_ + "/" + name;
    // If the process ends during the scan, its files read as empty strings, which match nothing.
    if (matches(ReadFirstLine(base + "/comm"), true) ||
        matches(BaseName(ReadArgv0(base + "/cmdline")), false)) {
      pids.push_back(static_cast<int>(pid));
    }
  }
  closedir(dir);
  return pids;
}

int LinuxProcessSystem::CountProcesses(const std::wstring& exeName) {
  return static_cast<int>(FindProcesses(exeName).size());
}

int LinuxProcessSystem::TerminateProcesses(const std::wstring& exeName) {
  const std::vector<int> pids = FindProcesses(exeName);
  int count = 0;
  for (int pid : pids) {
    if (pid == getpid()) continue;
    // SIGTERM is a request the process may handle or ignore, so this counts signals sent, not
    // processes gone.
    if (kill(pid, SIGTERM) == 0) ++count;
  }
  return count;
}

uint32_t LinuxProcessSystem::GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Wraps to 0 after 2^32 ms, about 49.7 days; unsigned subtraction of two ticks still gives the
  // right interval across one wrap.
  return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                               static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

bool LinuxProcessSystem::ShellLaunch(const std::wstring& verb, const std::wstring& file,
                                     const std::wstring& parameters) {
  if (verb != L"open" && !verb.empty()) {
    KEL_LOG(2) << "shell verb \"" << KelUtf8::FromWide(verb) << "\" is not supported here";
    return false;
  }
  const std::string target = KelUtf8::FromWide(file);
  if (target.empty()) return false;
  std::vector<std::string> argv;
  const std::string program = FindOnPath(target);
  // Only a name with a slash is run directly. "/opt/x/run" with "-a b" gives three arguments,
  // while "notes.txt" goes to the opener and its parameters are dropped.
  if (!program.empty() && target.find('/') != std::string::npos) {
    argv.push_back(program);
    // Quotes have no special meaning: "a b" in quotes still becomes two words.
    std::istringstream words(KelUtf8::FromWide(parameters));
    std::string word;
    while (words >> word) argv.push_back(word);
  } else {
    argv.push_back(opener_);
    argv.push_back(target);
  }
  const bool ok = SpawnDetached(argv);
  if (!ok) KEL_LOG(2) << "cannot start " << argv[0] << " for " << target;
  return ok;
}

bool LinuxProcessSystem::SpawnDetached(const std::vector<std::string>& args) {
  const std::string path = FindOnPath(args[0]);
  if (path.empty()) return false;
  std::vector<char*> argv;
  // The pointers refer to the strings in `args`, which outlive the exec. The array is built before
  // fork because a child of a threaded process should not allocate memory.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // Fork twice so the program is not our child (no zombie, nothing to
  // reap); the pipe tells whether exec worked: it closes on success.
  const pid_t middle = fork();
  if (middle < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (middle == 0) {
    close(report[0]);
    // A new session detaches the program from this process's terminal.
    setsid();
    const pid_t grandchild = fork();
    if (grandchild == 0) {
      execve(path.c_str(), argv.data(), environ);
      const int error = errno;
      (void)!write(report[1], &error, sizeof error);
      // _exit skips the exit handlers and stdio flushing that belong to the parent process.
      _exit(127);
    }
    _exit(grandchild < 0 ? 1 : 0);
  }
  // While this copy of the write end stayed open, the read below would never see end of file.
  close(report[1]);
  int status = 0;
  // Waits just for the middle process, which exits right after its fork.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  int childError = 0;
  ssize_t got = 0;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // Zero bytes read means exec closed the pipe; a failed exec sends its errno instead. The exit
  // status is needed too, since a failed second fork also leaves the pipe empty.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace kelcast
