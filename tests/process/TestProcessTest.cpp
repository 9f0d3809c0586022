// TestProcess, the way suites start servers and tools: exit codes, output to
// a log file or to pipes, the environment, arguments that survive the
// system's quoting, the polite stop and the hard one, and time-outs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestEnv.h"
#include "support/TestProcess.h"

namespace kelcast {

namespace {

const std::string kChild = TEST_CHILD_BINARY;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Output without the carriage returns a Windows child's text mode adds.
std::string Text(std::string output) {
  output.erase(std::remove(output.begin(), output.end(), '\r'), output.end());
  return output;
}

std::string TempName(const char* what) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return testing::TempDir() + "kelcast-" + what + "-" + std::to_string(now) + ".log";
}

TEST(TestProcess, ExitCodeAndBothStreamsInTheLog) {
  const std::string log = TempName("process");
  TestProcess p;
  ASSERT_TRUE(p.Start({kChild, "exit", "7"}, {}, log));
  EXPECT_GT(p.Pid(), 0);
  EXPECT_EQ(p.Wait(20000), 7);
  EXPECT_FALSE(p.Running());
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find("to standard output"), std::string::npos) << text;
  EXPECT_NE(text.find("to standard error"), std::string::npos) << text;
  std::remove(log.c_str());
  EXPECT_EQ(TestProcess::Run({kChild, "exit", "0"}, 20000), 0);
}

TEST(TestProcess, PipedStreamsStayApart) {
  TestProcess p;
  ASSERT_TRUE(p.StartPiped({kChild, "exit", "4"}, {}, /*captureErrors=*/true));
  EXPECT_EQ(p.Wait(20000), 4);
  EXPECT_EQ(p.Output().find("to standard error"), std::string::npos);
  EXPECT_NE(p.Output().find("to standard output"), std::string::npos) << p.Output();
  EXPECT_NE(p.Errors().find("to standard error"), std::string::npos) << p.Errors();
}

TEST(TestProcess, ArgumentsArriveAsGiven) {
  // What a command line must quote on Windows: spaces, quotes, backslashes
  // before a quote and at the end, an empty argument, and UTF-8.
  const std::vector<std::string> args = {"plain",      "two words", "say \"hi\"", "back\\slash",
                                         "end\\",      "end \\\\",  "",          "\\\"lead",
                                         "caf\xc3\xa9"};
  std::vector<std::string> argv = {kChild, "args"};
  argv.insert(argv.end(), args.begin(), args.end());
  TestProcess p;
  ASSERT_TRUE(p.StartPiped(argv, {}));
  EXPECT_EQ(p.Wait(20000), 0);
  std::string expected;
  for (const std::string& a : args) expected += "[" + a + "]\n";
  EXPECT_EQ(Text(p.Output()), expected);
}

TEST(TestProcess, EnvironmentAddedReplacedAndRemoved) {
  TestEnv::Set("KEL_TEST_PROCESS_KEPT", "parent");
  struct Case {
    std::vector<std::string> env;
    std::string name;
    std::string expected;
  } cases[] = {
      {{}, "KEL_TEST_PROCESS_KEPT", "KEL_TEST_PROCESS_KEPT=parent"},
      {{"KEL_TEST_PROCESS_KEPT=child"}, "KEL_TEST_PROCESS_KEPT", "KEL_TEST_PROCESS_KEPT=child"},
      {{"KEL_TEST_PROCESS_KEPT"}, "KEL_TEST_PROCESS_KEPT", "KEL_TEST_PROCESS_KEPT=(unset)"},
      {{"KEL_TEST_PROCESS_NEW=a=b"}, "KEL_TEST_PROCESS_NEW", "KEL_TEST_PROCESS_NEW=a=b"},
  };
  for (const Case& c : cases) {
    TestProcess p;
    ASSERT_TRUE(p.StartPiped({kChild, "env", c.name}, c.env));
    EXPECT_EQ(p.Wait(20000), 0);
    EXPECT_NE(Text(p.Output()).find(c.expected + "\n"), std::string::npos) << p.Output();
  }
  TestEnv::Unset("KEL_TEST_PROCESS_KEPT");
}

TEST(TestProcess, InterruptReachesTheChildsHandler) {
  // Two at once, each reached alone: the stop of one leaves the other running.
  TestProcess first, second;
  ASSERT_TRUE(first.StartPiped({kChild, "wait-interrupt"}, {}));
  ASSERT_TRUE(second.StartPiped({kChild, "wait-interrupt"}, {}));
  ASSERT_TRUE(first.ReadUntil("ready", 20000)) << first.Output();
  ASSERT_TRUE(second.ReadUntil("ready", 20000)) << second.Output();
  EXPECT_TRUE(first.Interrupt());
  EXPECT_EQ(first.Wait(20000), 0);
  EXPECT_NE(first.Output().find("interrupted"), std::string::npos) << first.Output();
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(second.Signal(SIGTERM));
  EXPECT_EQ(second.Wait(20000), 0);
  EXPECT_FALSE(second.Interrupt());  // nothing runs any more
}

TEST(TestProcess, KillEndsAChildThatIgnoresInterrupts) {
  TestProcess p;
  ASSERT_TRUE(p.StartPiped({kChild, "ignore-interrupt"}, {}));
  ASSERT_TRUE(p.ReadUntil("ready", 20000)) << p.Output();
  EXPECT_TRUE(p.Interrupt());
  EXPECT_EQ(p.Wait(300), -1);  // still running: the wait runs out
  EXPECT_TRUE(p.Running());
  EXPECT_TRUE(p.Kill());
  EXPECT_EQ(p.Wait(20000), 137);
  EXPECT_FALSE(p.Running());
}

TEST(TestProcess, StopEndsAChildThatIgnoresInterrupts) {
  TestProcess p;
  ASSERT_TRUE(p.StartPiped({kChild, "ignore-interrupt"}, {}));
  ASSERT_TRUE(p.ReadUntil("ready", 20000));
  p.Stop();
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.Pid(), -1);
}

TEST(TestProcess, ReadUntilGivesUpWhenTheOutputEnds) {
  TestProcess p;
  ASSERT_TRUE(p.StartPiped({kChild, "exit", "0"}, {}));
  EXPECT_FALSE(p.ReadUntil("never printed", 20000));
  EXPECT_EQ(p.Wait(20000), 0);
}

TEST(TestProcess, WhatCannotStartIsRefused) {
  TestProcess p;
  EXPECT_FALSE(p.Start({"/nonexistent/kelcast-no-such-program"}, {}, ""));
  EXPECT_FALSE(p.Start({}, {}, ""));
  EXPECT_EQ(TestProcess::Run({"kelcast-no-such-program-on-path"}), -1);
  EXPECT_FALSE(p.Running());
  EXPECT_EQ(p.Wait(10), -1);
#ifdef _WIN32
  // Under Wine a Linux program is on the Z: drive; it would start with no
  // handle to wait for, so it does not start at all.
  if (std::ifstream("Z:\\bin\\sh").good()) {
    EXPECT_FALSE(p.Start({"Z:\\bin\\sh"}, {}, ""));
  }
  EXPECT_FALSE(p.Start({kChild, "exit", "0"}, {}, "", /*passFd=*/0));
#endif
}

}  // namespace

}  // namespace kelcast
