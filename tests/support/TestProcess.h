// A server or tool that a test starts, known by its process id and stopped
// by it (never by name). Its standard output and error go to a log file, or
// to pipes that the test reads with deadlines (StartPiped).
//
// It dies with the test even when a time-out kills the test: on Linux the
// child is killed when the thread that started it ends (so start servers on
// the test's own thread); on Windows it runs in a job object of its own that
// kills it, and whatever it started, when the test process ends.
//
// On Windows a child runs on a hidden console of its own, so Interrupt can
// reach it as Ctrl-C (the signal a Linux child would get is SIGINT). A
// Linux program (ELF) is refused there: Wine runs one through CreateProcessW
// but gives no handle to wait for and no redirected output.
//
// One thread drives one TestProcess; the pipe readers are its own threads,
// joined by Wait/Stop and the destructor.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelcast {

class TestProcess {
 public:
  TestProcess() = default;
  ~TestProcess();
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  // argv[0] is looked up on PATH (on Windows also with ".exe"); `env`
  // ("NAME=value") adds to or replaces this process's environment, a bare
  // "NAME" removes that variable. Output and errors are appended to
  // `logPath` ("" discards them). `passFd` (if >= 0) becomes the child's fd 3
  // on POSIX; Windows has no such inheritance and Start fails with one.
  bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& logPath, int passFd = -1);
  // Standard output on a pipe (Output, ReadUntil); standard error on a
  // second pipe with `captureErrors` (Errors), else shared with this process.
  bool StartPiped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  bool captureErrors = false);

  // SIGTERM (on Windows Interrupt), up to 3 s for it to end, then Kill; it
  // is reaped either way.
  void Stop();
  // Waits up to `timeoutMs` for it to end by itself (and, when piped, for
  // its output to close): its exit code, 128 + the signal that ended it on
  // POSIX, or -1 when the time ran out or nothing runs.
  int Wait(int timeoutMs);
  bool Running();
  // The polite stop: SIGINT; on Windows Ctrl-C on the child's console (what
  // a SetConsoleCtrlHandler handler sees as CTRL_C_EVENT). Once one has been
  // sent, Ctrl-C no longer ends the test process itself on Windows: while
  // the event goes out this process shares the child's console. It leaves
  // its own console for that, so where its standard output is a console (a
  // test run by hand in a terminal, not under ctest) what it prints after
  // the first Interrupt is lost.
  bool Interrupt();
  // SIGKILL; on Windows the job is ended and the exit code is 137, as a
  // shell reports SIGKILL.
  bool Kill();
  // Any signal on POSIX. On Windows SIGINT and SIGTERM are Interrupt, and
  // any other number is refused (false): Windows has no user signals.
  bool Signal(int signal);
  // The process id (pid on POSIX), or -1 when nothing runs.
  int Pid() const { return pid_; }

  // Reads standard output until it holds `text` and a line end after it, or
  // the time is up (StartPiped only).
  bool ReadUntil(const std::string& text, int timeoutMs);
  // What the pipes have delivered so far.
  std::string Output();
  std::string Errors();

  // Runs a tool to its end (at most `timeoutMs`, then it is killed): its
  // exit code, or -1.
  static int Run(const std::vector<std::string>& argv, int timeoutMs = 10000,
                 const std::string& logPath = "");

 private:
  // A pipe end as the system numbers it (fd or HANDLE).
  using PipeEnd = intptr_t;
  static constexpr PipeEnd kNoPipe = -1;

  // The system's launch: argv[0] resolved, environment merged; the child's
  // standard output and error go to `out` and `err` (kNoPipe: this
  // process's own) or, when both are kNoPipe and `logPath` is set, to it.
  bool Launch(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::string& logPath, bool discard, PipeEnd out, PipeEnd err, int passFd);
  // A pipe whose write end only a launched child inherits.
  static bool MakePipe(PipeEnd* readEnd, PipeEnd* writeEnd);
  static void ClosePipe(PipeEnd end);
  // Blocking read: bytes read, 0 at the end of the stream.
  static long ReadPipe(PipeEnd end, char* buffer, size_t size);
  // Waits for the system's process to end: true when it did, with its code.
  bool WaitProcess(int timeoutMs, int* code);
  void StartReader(PipeEnd end, std::string* into);
  void JoinReaders();
  void Release();
  // Environment entries with `env` applied (adds, replaces, bare names remove).
  static std::vector<std::string> MergedEnvironment(const std::vector<std::string>& current,
                                                    const std::vector<std::string>& env,
                                                    bool caseInsensitive);

  int pid_ = -1;
  intptr_t process_ = 0;  // Windows: the process handle
  intptr_t job_ = 0;      // Windows: the job object
  std::vector<std::thread> readers_;
  std::mutex outputMutex_;
  std::condition_variable outputChanged_;
  std::string output_;  // guarded by outputMutex_
  std::string errors_;  // guarded by outputMutex_
  int openPipes_ = 0;   // guarded by outputMutex_: readers not at the end yet
};

}  // namespace kelcast
