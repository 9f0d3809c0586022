/*
 * Checks the small utility classes: MD5, the UDP socket wrapper, the application data folder, the
 * clock, the failure tally and the configuration lookup. The folder tests steer the code through
 * environment variables, which ScopedEnv changes for one block and then restores, and they remove
 * most of what they create. The tally and the configuration store outlive a single test, so the
 * tests that use them reset them before and after.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "frame/MediaClock.h"
#include "platform/config/KelConfigStore.h"
#include "platform/keltools/ConfigCenter.h"
#include "platform/keltools/MD5.h"
#include "platform/kelutils/PathUtils.h"
#include "platform/kelutils/SysClock.h"
#include "platform/kelutils/TallyReport.h"
#include "platform/kelutils/UdpService.h"
#include "support/TestEnv.h"

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value means that the variable is removed for the scope, not set to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    // The text is copied because the pointer from getenv may become invalid once the environment
    // is changed below.
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      TestEnv::Set(name, value);
    } else {
      TestEnv::Unset(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was absent before is removed again, since unset and empty are different
    // states.
    if (hadOld_) {
      TestEnv::Set(name_, old_.c_str());
    } else {
      TestEnv::Unset(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals and constants
  // do.
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  // The error_code overload reports a missing path as false instead of throwing.
  return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

void RemoveDirectory(const std::string& path) {
  std::error_code ec;
  // Removes a directory only when it is empty, so nested ones must go from the inside out.
  std::filesystem::remove(std::filesystem::u8path(path), ec);
}

std::string TempName(const char* tag) {
  // The process id keeps runs that share a temporary folder apart.
  return ::testing::TempDir() + "kel_utils_" + std::string(tag) + "_" + std::to_string(::getpid());
}

TEST(MD5, KnownVectors) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("a\0b", 3), "70350f6027bce3713f6b76473084309b"},  // embedded NUL counts
  };
  for (const Case& c : cases) {
    // Each vector goes through both routes, the constructor and update with an explicit length,
    // and both must agree.
    EXPECT_EQ(MD5(c.input).toString(), c.hex) << c.input;
    MD5 md5;
    md5.update(c.input.data(), static_cast<unsigned>(c.input.size()));
    EXPECT_EQ(md5.toString(), c.hex) << c.input;
  }
}

TEST(MD5, PiecewiseUpdateToStringAndReset) {
  MD5 md5;
  // The three pieces of 10, 9 and 24 bytes make up the 43-byte sentence from the vectors above, so
  // the final digest must match the one-shot result.
  md5.update("The quick ", 10);
  md5.update("brown fox", 9);
  const std::string partial = md5.toString();
  EXPECT_EQ(partial, md5.toString());  // reading does not end the digest
  md5.update(" jumps over the lazy dog", 24);
  EXPECT_EQ(md5.toString(), "9e107d9d372bb6826bd81d3542a419d6");
  md5.reset();
  EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
  // A null pointer with length 0 must leave the digest of the empty input unchanged.
  md5.update(nullptr, 0);
  EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(UdpService, BindsAnyPortAndReceives) {
  UdpService service;
  EXPECT_EQ(service.GetSocket(), INVALID_SOCKET);
  // With no address and port 0 the system chooses the port, which the sender below then needs.
  const unsigned short port = service.OpenSocket(nullptr, 0);
  ASSERT_NE(port, 0);
  ASSERT_NE(service.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(service.GetPort(), port);

  // A datagram sent to 127.0.0.1:port arrives on the service's socket.
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);
  ::close(sender);
  // Bounds the wait, so a missing datagram fails the test instead of hanging it.
  ASSERT_EQ(SetSocketTimeoutMs(service.GetSocket(), SO_RCVTIMEO, 5000), 0);
  char buf[16] = {};
  EXPECT_EQ(::recv(service.GetSocket(), buf, sizeof(buf), 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST(UdpService, BindsAGivenAddressAndPortAndRefusesBadOnes) {
  UdpService first;
  const unsigned short port = first.OpenSocket("127.0.0.1", 0);
  ASSERT_NE(port, 0);

  UdpService again;
  // The first object still holds this port, so the second bind must fail and leave no socket
  // behind.
  EXPECT_EQ(again.OpenSocket("127.0.0.1", port), 0);  // taken
  EXPECT_EQ(again.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(again.OpenSocket("not-an-ip", 0), 0);
  EXPECT_EQ(again.OpenSocket("127.0.0.1.5", 0), 0);

  first.Close();
  EXPECT_EQ(first.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(again.OpenSocket("127.0.0.1", port), port);  // free again, exact port
}

TEST(PathUtils, EnvironmentOverrideIsCreatedAndTrimmed) {
  const std::string dir = TempName("app") + "/nested";
  {
    // The override ends in two slashes and names two missing levels: both slashes must go and both
    // folders must be made.
    ScopedEnv env(KelUtils::kAppPathEnv, (dir + "//").c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), dir);
    EXPECT_TRUE(IsDirectory(dir));
  }
  // The inner folder goes first, because a folder that still has content is not removed.
  RemoveDirectory(dir);
  RemoveDirectory(TempName("app"));
}

#ifdef _WIN32
TEST(PathUtils, LocalApplicationDataFolder) {
  // The override would win over the system folder, so it is taken out of the environment first.
  ScopedEnv noOverride(KelUtils::kAppPathEnv, nullptr);
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  const std::string path = KelUtils::PathUtils::GetKelAppPath();
  EXPECT_EQ(path, std::string(local) + "\\kelcast");
  EXPECT_TRUE(IsDirectory(path));
}
#else
TEST(PathUtils, HomeThenTmpFallback) {
  // Clears the override, which would otherwise hide the HOME lookup under test.
  ScopedEnv noOverride(KelUtils::kAppPathEnv, nullptr);
  const std::string home = TempName("home");
  // Only the home folder itself is made here; creating .kelcast inside it is left to
  // GetKelAppPath.
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  {
    ScopedEnv env("HOME", home.c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), home + "/.kelcast");
    EXPECT_TRUE(IsDirectory(home + "/.kelcast"));
  }
  ::rmdir((home + "/.kelcast").c_str());
  ::rmdir(home.c_str());

  {
    // With HOME unset the lookup falls back to the fixed folder under /tmp.
    ScopedEnv env("HOME", nullptr);
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), "/tmp/kelcast");
  }
  // A HOME that is a file cannot hold .kelcast.
  const std::string file = TempName("homefile");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // lookup runs.
  std::ofstream(file) << "x";
  {
    ScopedEnv env("HOME", file.c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), "/tmp/kelcast");
  }
  ::unlink(file.c_str());
}
#endif

TEST(SysClockAndTally, ClockIsTheMediaClockAndReportsAreCounted) {
  // Readings of MediaClock before and after enclose the timestamp, which shows that both use the
  // same time base without demanding equal values.
  const int64_t before = MediaClock::NowMs();
  const int64_t stamp = SysClock::GetTimestamp();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, MediaClock::NowMs());

  TallyReport::ResetCounts();
  TallyReport::MirrorDesktopSyncFailure();
  TallyReport::MirrorDesktopSyncFailure();
  EXPECT_EQ(TallyReport::MirrorDesktopSyncFailureCount(), 2);
  TallyReport::ResetCounts();
  EXPECT_EQ(TallyReport::MirrorDesktopSyncFailureCount(), 0);
}

TEST(ConfigCenter, ReadsTheStoreWithANumericLocalPortDefault) {
  KelConfigStore& store = KelConfigStore::Instance();
  store.Reset();
  // An unset LocalPort reads as "0", so it can still be parsed as a number, while the other key
  // reads as an empty string.
  EXPECT_EQ(ConfigCenter::GetConfig("LocalPort"), "0");
  EXPECT_EQ(ConfigCenter::GetConfig("serverIP"), "");
  store.Set("LocalPort", "40200");
  store.Set("serverIP", "192.168.1.20");
  EXPECT_EQ(ConfigCenter::GetConfig("LocalPort"), "40200");
  EXPECT_EQ(ConfigCenter::GetConfig("serverIP"), "192.168.1.20");
  // The store is a shared instance, so the values set here must not reach later tests.
  store.Reset();
}

}  // namespace
