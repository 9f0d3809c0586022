// The Toolhelp32 process table and the shell launch of a Win32 host, with
// real processes the test starts (a sleeper built beside the tests).
#include "platform/process/win32/Win32ProcessSystem.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "support/LogCapture.h"
#include "support/TestTempDir.h"

using namespace kelcast;

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class Win32Processes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TestTempDir::Make("kel-win32-processes");
    ASSERT_FALSE(dir_.empty());
    // A copy under a name no other process has.
    name_ = L"kelsleeper" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
    sleeper_ = std::filesystem::path(dir_) / name_;
    std::filesystem::copy_file(KEL_WIN32_SLEEPER, sleeper_);
  }
  void TearDown() override {
    processes_.TerminateProcesses(name_);
    WaitFor([&] { return processes_.CountProcesses(name_) == 0; });
    TestTempDir::Remove(dir_);
  }

  Win32ProcessSystem processes_;
  std::string dir_;
  std::wstring name_;
  std::filesystem::path sleeper_;
};

TEST_F(Win32Processes, CountsAndEndsProcessesByName) {
  EXPECT_EQ(processes_.CountProcesses(name_), 0);
  const std::filesystem::path marker = std::filesystem::path(dir_) / "a b.txt";
  ASSERT_TRUE(processes_.ShellLaunch(L"open", sleeper_.wstring(), L"30 \"" + marker.wstring() + L"\""));
  EXPECT_GT(processes_.LastShellResult(), 32);
  ASSERT_TRUE(processes_.ShellLaunch(L"", sleeper_.wstring(), L"30"));
  ASSERT_TRUE(WaitFor([&] { return processes_.CountProcesses(name_) == 2; }));
  // The parameters reached the program as one quoted argument.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }));
  std::ifstream in(marker);
  int argc = 0;
  in >> argc;
  EXPECT_EQ(argc, 3);

  // Case does not matter, and a name without ".exe" finds one with it.
  std::wstring upper = name_;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(processes_.CountProcesses(upper), 2);
  EXPECT_EQ(processes_.CountProcesses(name_.substr(0, name_.size() - 4)), 2);
  EXPECT_EQ(processes_.CountProcesses(L""), 0);
  EXPECT_EQ(processes_.TerminateProcesses(name_), 2);
  ASSERT_TRUE(WaitFor([&] { return processes_.CountProcesses(name_) == 0; }));
}

TEST_F(Win32Processes, ShellLaunchTakesOnlyTheOpenVerbAndSaysWhyItFails) {
  LogCapture log;
  EXPECT_FALSE(processes_.ShellLaunch(L"runas", sleeper_.wstring(), L"1"));
  EXPECT_EQ(log.Count("shell verb \"runas\" is not supported here", 2), 1);
  EXPECT_FALSE(processes_.ShellLaunch(L"open", L"", L""));
  const std::wstring missing = (std::filesystem::path(dir_) / "no-such-program.exe").wstring();
  EXPECT_FALSE(processes_.ShellLaunch(L"open", missing, L""));
  EXPECT_LE(processes_.LastShellResult(), 32);
  EXPECT_EQ(log.Count("ShellExecuteW cannot open ", 2), 1);
  EXPECT_EQ(processes_.CountProcesses(name_), 0);
}

// Under Wine's 32-bit prefix (and on 32-bit Windows) there is no WOW64, so
// switching its redirection off fails and nothing is reverted; the switch
// itself is checked only by a 32-bit build on 64-bit Windows.
TEST_F(Win32Processes, LaunchSwitchesWow64RedirectionOnlyWhereThereIsWow64_Wow64UncheckedUnderWine) {
  BOOL wow64 = FALSE;
  ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
  ASSERT_TRUE(processes_.ShellLaunch(L"open", sleeper_.wstring(), L"0"));
  EXPECT_EQ(processes_.LastLaunchDisabledRedirection(), wow64 != FALSE);
  // The thread's redirection is back on: a later launch can switch it again.
  ASSERT_TRUE(processes_.ShellLaunch(L"open", sleeper_.wstring(), L"0"));
  EXPECT_EQ(processes_.LastLaunchDisabledRedirection(), wow64 != FALSE);
}

TEST_F(Win32Processes, TicksTimerResolutionAndPriorities) {
  const uint32_t t0 = processes_.GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint32_t t1 = processes_.GetTickCount();
  EXPECT_GE(t1 - t0, 40u);  // the tick moves in steps of the timer period
  EXPECT_LT(t1 - t0, 5000u);
  LogCapture log;
  processes_.TimeBeginPeriod(1);
  processes_.TimeEndPeriod(1);
  HANDLE self = ::GetCurrentThread();
  processes_.SetThreadPriorityHint(KelThreadPriority::kAboveNormal);
  EXPECT_EQ(::GetThreadPriority(self), THREAD_PRIORITY_ABOVE_NORMAL);
  processes_.SetThreadPriorityHint(KelThreadPriority::kHighest);
  EXPECT_EQ(::GetThreadPriority(self), THREAD_PRIORITY_HIGHEST);
  processes_.SetThreadPriorityHint(KelThreadPriority::kNormal);
  EXPECT_EQ(::GetThreadPriority(self), THREAD_PRIORITY_NORMAL);
  EXPECT_EQ(log.Count("refused"), 0);
  EXPECT_EQ(log.Count("failed"), 0);
}

}  // namespace
