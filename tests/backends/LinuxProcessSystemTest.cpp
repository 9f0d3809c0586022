// The /proc process table and the shell launch of a Linux host, with real
// processes the test starts.
#include "platform/process/linux/LinuxProcessSystem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/TestProcess.h"

using namespace kelcast;

namespace {

// Polls every 10 ms. The condition is tested before the deadline, so it runs at least once even
// with a timeout of 0, and a slow machine gets one last look after sleeping past the end.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A copy of sleep under a name no other process has.
std::string PrivateSleep(const std::string& dir) {
  // The pid keeps test runs going on at the same time apart, so the exact counts below hold. With
  // a pid of six or more digits the name is longer than the 15 characters Linux keeps in a
  // process's comm entry.
  const std::string path = dir + "/kelsleeper" + std::to_string(getpid());
  // Overwriting lets a copy left by an earlier run with the same pid be replaced instead of
  // throwing.
  std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

TEST(LinuxProcesses, CountsAndEndsProcessesByName) {
  LinuxProcessSystem processes;
  const std::string dir = ::testing::TempDir();
  const std::string sleeper = PrivateSleep(dir);
  const std::wstring name(std::filesystem::path(sleeper).filename().wstring());
  EXPECT_EQ(processes.CountProcesses(name), 0);
  TestProcess a;
  TestProcess b;
  ASSERT_TRUE(a.Start({sleeper, "30"}, {}, "/dev/null"));
  ASSERT_TRUE(b.Start({sleeper, "30"}, {}, "/dev/null"));
  ASSERT_TRUE(WaitFor([&] { return processes.CountProcesses(name) == 2; }));
  // Case does not matter, and a Windows-style ".exe" is looked for without it.
  std::wstring upper = name;
  for (auto& c : upper) c = static_cast<wchar_t>(std::towupper(c));
  EXPECT_EQ(processes.CountProcesses(upper + L".EXE"), 2);
  // An empty name matches nothing, rather than every process.
  EXPECT_EQ(processes.CountProcesses(L""), 0);
  EXPECT_EQ(processes.TerminateProcesses(name), 2);
  EXPECT_GE(a.Wait(5000), -1);
  // Ending a process takes effect with a delay, so both must be seen gone before the count is
  // expected to be 0.
  ASSERT_TRUE(WaitFor([&] { return !a.Running() && !b.Running(); }));
  EXPECT_EQ(processes.CountProcesses(name), 0);
  std::filesystem::remove(sleeper);
}

TEST(LinuxProcesses, ShellLaunchRunsNoShell) {
  const std::string dir = ::testing::TempDir() + "kel-launch-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  // "touch" plays the desktop's opener: the file name reaches it as one
  // argument, metacharacters and all.
  LinuxProcessSystem processes("/proc", "touch");
  // A shell would split this at the semicolon and run the parts in $( ) and backticks, each
  // creating a file named "injected". Passed as one argument, it only creates a file with this odd
  // name.
  const std::string tricky = dir + "/a b;touch injected $(touch injected) `touch injected`";
  ASSERT_TRUE(processes.ShellLaunch(L"open", std::wstring(tricky.begin(), tricky.end()), L""));
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(tricky); }));
  EXPECT_FALSE(std::filesystem::exists(dir + "/injected"));
  // The relative name would land in the working directory, not in dir, so both places are checked.
  EXPECT_FALSE(std::filesystem::exists("injected"));

  // An executable path runs itself, its parameters split at blanks.
  const std::string touch = "/usr/bin/touch";
  // Neither path may contain a blank, as the parameters are split there. Left unsplit, they would
  // reach touch as one long name and the two files would not both appear.
  const std::string one = dir + "/one";
  const std::string two = dir + "/two";
  ASSERT_TRUE(processes.ShellLaunch(L"open", std::wstring(touch.begin(), touch.end()),
                                    std::wstring(one.begin(), one.end()) + L" " +
                                        std::wstring(two.begin(), two.end())));
  EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(one) && std::filesystem::exists(two); }));

  // Refusals come back as false: the verb "runas" even for a program that exists, an empty file
  // name, and an opener that cannot be found.
  EXPECT_FALSE(processes.ShellLaunch(L"runas", L"/usr/bin/touch", L""));
  EXPECT_FALSE(processes.ShellLaunch(L"open", L"", L""));
  LinuxProcessSystem noOpener("/proc", "no-such-opener-here");
  EXPECT_FALSE(noOpener.ShellLaunch(L"open", L"file.txt", L""));
  std::filesystem::remove_all(dir);
}

TEST(LinuxProcesses, TicksFollowTheMonotonicClock) {
  LinuxProcessSystem processes;
  const uint32_t t0 = processes.GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint32_t t1 = processes.GetTickCount();
  // Unsigned subtraction stays right when the 32-bit counter wraps: from 4294967290 to 50 gives
  // 56. The wide upper bound allows for a loaded machine but still catches a wrong unit, as
  // microseconds would give about 50000.
  EXPECT_GE(t1 - t0, 50u);
  EXPECT_LT(t1 - t0, 5000u);
  processes.TimeBeginPeriod(1);
  processes.TimeEndPeriod(1);
  EXPECT_EQ(processes.TimerPeriodBegins(), 1);
  EXPECT_EQ(processes.TimerPeriodEnds(), 1);
}

}  // namespace
