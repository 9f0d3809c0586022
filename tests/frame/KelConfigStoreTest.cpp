/*
 * Exercises KelConfigStore, a store shared by the whole process, through its file loader, its
 * typed getters and its first use. The fixture resets the store around each test, because values
 * would otherwise leak into the next one, and deletes the file a test wrote. Warnings are counted
 * by a LogCapture created before the LoadFile call it watches. The first-use test stays outside
 * the fixture and checks in a child process, since here Instance() may have run already.
 */
#include "frame/config/KelConfigStore.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/LogCapture.h"
#include "support/TestEnv.h"

using namespace kelcast;

namespace {

class KelConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { KelConfigStore::Instance().Reset(); }
  void TearDown() override {
    KelConfigStore::Instance().Reset();
    if (!path_.empty()) std::remove(path_.c_str());
  }

  // The process id in the name keeps test processes running side by side off each other's file.
  // The temporary stream is closed at the end of its statement, so the text is on disk before the
  // path is returned. A second call in one test overwrites the first file.
  std::string WriteFile(const std::string& text) {
    path_ = ::testing::TempDir() + "kel_config_test_" + std::to_string(::getpid()) + ".cfg";
    std::ofstream(path_) << text;
    return path_;
  }

  KelConfigStore& store() { return KelConfigStore::Instance(); }
  std::string path_;
};

TEST_F(KelConfigStoreTest, EmptyStoreGivesCallersDefaults) {
  EXPECT_EQ(store().GetInt(KelConfigKeys::kExtendScreen, KelConfigKeys::kExtendScreenDefault), 0);
  EXPECT_EQ(store().Get(KelConfigKeys::kHDMode, KelConfigKeys::kHDModeDefault), "AUTO");
  EXPECT_FALSE(store().GetBool(KelConfigKeys::kDebugTest, false));
  EXPECT_EQ(store().Get(KelConfigKeys::kLocalPort), "");
}

// Blank lines and lines starting with '#' are no errors: LoadFile still returns true and logs no
// warning. Spaces and tabs around key and value are dropped.
TEST_F(KelConfigStoreTest, LoadsKeyValueLinesWithCommentsAndWhitespace) {
  const std::string path = WriteFile(
      "# casting settings\n"
      "\n"
      "  ExtendScreen = 2  \n"
      "HDMode=UHD\r\n"
      "\tserverIP\t=\t10.0.0.7\n"
      "LocalPort=\n"
      "url=http://a/b?x=1\n");
  LogCapture cap;
  EXPECT_TRUE(store().LoadFile(path));
  EXPECT_EQ(cap.Count("config file", 2), 0);
  EXPECT_EQ(store().GetInt("ExtendScreen", 0), 2);
  EXPECT_EQ(store().Get("HDMode"), "UHD");  // CR of a CRLF line is trimmed
  EXPECT_EQ(store().Get("serverIP"), "10.0.0.7");
  EXPECT_EQ(store().Get("LocalPort", "x"), "");  // present but empty
  EXPECT_EQ(store().Get("url"), "http://a/b?x=1");  // split at the first '='
}

// Loading replaces the whole content instead of merging: PcId is not in the file, so its earlier
// value is gone.
TEST_F(KelConfigStoreTest, LoadReplacesEarlierValues) {
  store().Set("PcId", "old");
  EXPECT_TRUE(store().LoadFile(WriteFile("HDMode=FL\n")));
  EXPECT_EQ(store().Get("PcId", "none"), "none");
  EXPECT_EQ(store().Get("HDMode"), "FL");
}

// A file that cannot be opened empties the store as well, so HDMode falls back from "UHD" to the
// caller's "AUTO".
TEST_F(KelConfigStoreTest, MissingFileGivesDefaultsAndOneWarning) {
  store().Set("HDMode", "UHD");
  LogCapture cap;
  EXPECT_FALSE(store().LoadFile("/nonexistent/dir/kel.cfg"));
  EXPECT_EQ(cap.Count("config file", 2), 1);
  EXPECT_EQ(store().Get("HDMode", "AUTO"), "AUTO");
}

// Three bad lines give a single warning and a false result, yet the two good lines around them are
// kept.
TEST_F(KelConfigStoreTest, MalformedLinesAreSkippedWithOneWarning) {
  const std::string path = WriteFile(
      "ExtendScreen=1\n"
      "this line has no separator\n"
      "=value without key\n"
      "HDMode=FL\n"
      "   = \n");
  LogCapture cap;
  EXPECT_FALSE(store().LoadFile(path));
  EXPECT_EQ(cap.Count("config file", 2), 1);
  EXPECT_EQ(store().GetInt("ExtendScreen", 0), 1);
  EXPECT_EQ(store().Get("HDMode"), "FL");
}

// A value that does not parse completely gives the fallback: "12abc" is not read as 12, and
// "99999999999", too large for an int, is not clamped.
TEST_F(KelConfigStoreTest, TypedReads) {
  struct Case {
    const char* value;
    int asInt;    // GetInt with fallback -7
    int asBool;   // GetBool: 1 true, 0 false, -1 fallback
  };
  const Case cases[] = {
      {"1", 1, 1},      {"0", 0, 0},       {"true", -7, 1},   {"TRUE", -7, 1},
      {"yes", -7, 1},   {"No", -7, 0},     {"false", -7, 0},  {"-12", -12, -1},
      {"12abc", -7, -1}, {"", -7, -1},     {"99999999999", -7, -1}, {"on", -7, -1},
  };
  for (const Case& c : cases) {
    store().Set("k", c.value);
    EXPECT_EQ(store().GetInt("k", -7), c.asInt) << "'" << c.value << "'";
    if (c.asBool >= 0) {
      // The fallback is the opposite of the expected answer, so a getter that merely returned it
      // would fail.
      EXPECT_EQ(store().GetBool("k", !c.asBool), c.asBool == 1) << "'" << c.value << "'";
    } else {
      // Trying both fallbacks proves that the answer comes from the caller and not from the text.
      EXPECT_TRUE(store().GetBool("k", true)) << "'" << c.value << "'";
      EXPECT_FALSE(store().GetBool("k", false)) << "'" << c.value << "'";
    }
  }
}

TEST_F(KelConfigStoreTest, SetResetAndConcurrentUse) {
  store().Set("DebugTest", "1");
  EXPECT_TRUE(store().GetBool("DebugTest", false));
  store().Reset();
  EXPECT_FALSE(store().GetBool("DebugTest", false));

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 500; ++i) {
        // Each thread writes its own key and reads its neighbour's, thread 3 reading key0. As key3
        // has one writer, its last value is certain to be 499.
        store().Set("key" + std::to_string(t), std::to_string(i));
        (void)store().GetInt("key" + std::to_string((t + 1) % 4), 0);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store().GetInt("key3", 0), 499);
}

// Instance() loads KELCAST_CONFIG only on first use, so this runs in a fresh
// process (the threadsafe death-test style re-executes the binary).
TEST(KelConfigStoreFirstUse, LoadsTheFileNamedByTheEnvironment) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The re-executed child runs this body again: it takes the parent's file
  // instead of writing one of its own that nobody would remove.
  const char* parents = ::getenv("KEL_TEST_CONFIG_FILE");
  const std::string path =
      parents ? parents : ::testing::TempDir() + "kel_config_env_" + std::to_string(::getpid()) + ".cfg";
  if (!parents) {
    std::ofstream(path) << "HDMode=FL\nExtendScreen=3\n";
    // Set before EXPECT_EXIT so that the child inherits the path.
    TestEnv::Set("KEL_TEST_CONFIG_FILE", path.c_str());
  }
  TestEnv::Set(KelConfigKeys::kConfigEnv, path.c_str());
  // The exit code carries the verdict: 0 only if both values came from the file.
  EXPECT_EXIT(
      {
        const KelConfigStore& store = KelConfigStore::Instance();
        const bool loaded = store.Get("HDMode") == "FL" && store.GetInt("ExtendScreen", 0) == 3;
        std::_Exit(loaded ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  // Reached by the parent alone, as the child leaves through _Exit.
  TestEnv::Unset(KelConfigKeys::kConfigEnv);
  TestEnv::Unset("KEL_TEST_CONFIG_FILE");
  std::remove(path.c_str());
}

}  // namespace
