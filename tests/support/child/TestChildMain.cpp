// A small program that TestProcess's own tests start: it exits with a given
// code, echoes its arguments and environment, and waits for an interrupt
// (SIGINT or SIGTERM; Ctrl-C on Windows) or ignores one, on every system.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <signal.h>
#include <time.h>
#endif

namespace {

constexpr int kGiveUpSeconds = 30;
constexpr int kGaveUp = 3;

#ifdef _WIN32
std::mutex g_mutex;
std::condition_variable g_changed;
bool g_interrupted = false;  // guarded by g_mutex

BOOL WINAPI OnConsoleEvent(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_interrupted = true;
  g_changed.notify_all();
  return TRUE;
}

// True when interrupted within the give-up time.
bool WaitInterrupt(bool ignore) {
  SetConsoleCtrlHandler(ignore ? nullptr : OnConsoleEvent, TRUE);
  std::puts("ready");
  std::fflush(stdout);
  std::unique_lock<std::mutex> lock(g_mutex);
  return g_changed.wait_for(lock, std::chrono::seconds(kGiveUpSeconds), [] { return g_interrupted; });
}
#else
bool WaitInterrupt(bool ignore) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (ignore) {
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
  } else {
    sigprocmask(SIG_BLOCK, &set, nullptr);
  }
  std::puts("ready");
  std::fflush(stdout);
  const timespec timeout{kGiveUpSeconds, 0};
  if (ignore) {
    nanosleep(&timeout, nullptr);
    return false;
  }
  return sigtimedwait(&set, nullptr, &timeout) > 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2) {
    std::puts("to standard output");
    std::fputs("to standard error\n", stderr);
    return std::atoi(argv[2]);
  }
  if (mode == "args") {
#ifdef _WIN32
    // The narrow argv is in the ANSI code page: the wide command line is
    // what the launcher wrote.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 2; wide && i < count; ++i) {
      char utf8[1024] = {};
      WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, utf8, sizeof utf8, nullptr, nullptr);
      std::printf("[%s]\n", utf8);
    }
    LocalFree(wide);
#else
    for (int i = 2; i < argc; ++i) std::printf("[%s]\n", argv[i]);
#endif
    return 0;
  }
  if (mode == "env" && argc > 2) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s=%s\n", argv[2], value ? value : "(unset)");
    return 0;
  }
  if (mode == "wait-interrupt" || mode == "ignore-interrupt") {
    if (!WaitInterrupt(mode == "ignore-interrupt")) return kGaveUp;
    std::puts("interrupted");
    return 0;
  }
  std::fprintf(stderr, "usage: test_child exit CODE | args ... | env NAME | wait-interrupt | ignore-interrupt\n");
  return 2;
}
