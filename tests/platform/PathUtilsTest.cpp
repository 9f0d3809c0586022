/*
 * Checks how the application folder is chosen: the override variable first, then a folder under
 * LOCALAPPDATA on Windows or HOME elsewhere, with /tmp/kelcast when HOME is unset or unusable. The
 * tests change the variables between calls in one process, so GetKelAppPath has to read them
 * afresh and not cache its answer. ScopedEnv restores each variable afterwards, as the environment
 * is shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/path/PathUtils.h"
#include "support/TestEnv.h"

using namespace kelcast;

namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    // Copied because setting the variable may invalidate the pointer getenv returned.
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      TestEnv::Set(name, value);
    } else {
      TestEnv::Unset(name);
    }
  }
  ~ScopedEnv() {
    if (hadOld_) {
      TestEnv::Set(name_, old_.c_str());
    } else {
      TestEnv::Unset(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object.
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

void RemoveDirectory(const std::string& path) {
  std::error_code ec;
  // Removes a file or an empty folder only, so nested folders must go before their parents.
  std::filesystem::remove(std::filesystem::u8path(path), ec);
}

std::string TempName(const char* tag) {
  // The process id keeps parallel runs apart, while the same tag gives the same name again within
  // a run.
  return ::testing::TempDir() + "kel_utils_" + std::string(tag) + "_" + std::to_string(::getpid());
}

TEST(PathUtils, EnvironmentOverrideIsCreatedAndTrimmed) {
  // Neither level exists yet, so both have to be created.
  const std::string dir = TempName("app") + "/nested";
  {
    ScopedEnv env(KelUtils::kAppPathEnv, (dir + "//").c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), dir);
    EXPECT_TRUE(IsDirectory(dir));
  }
  RemoveDirectory(dir);
  RemoveDirectory(TempName("app"));
}

#ifdef _WIN32
TEST(PathUtils, LocalApplicationDataFolder) {
  ScopedEnv noOverride(KelUtils::kAppPathEnv, nullptr);
  const char* local = std::getenv("LOCALAPPDATA");
  ASSERT_NE(local, nullptr);
  const std::string path = KelUtils::PathUtils::GetKelAppPath();
  EXPECT_EQ(path, std::string(local) + "\\kelcast");
  EXPECT_TRUE(IsDirectory(path));
}
#else
TEST(PathUtils, HomeThenTmpFallback) {
  ScopedEnv noOverride(KelUtils::kAppPathEnv, nullptr);
  const std::string home = TempName("home");
  ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
  {
    ScopedEnv env("HOME", home.c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), home + "/.kelcast");
    EXPECT_TRUE(IsDirectory(home + "/.kelcast"));
  }
  ::rmdir((home + "/.kelcast").c_str());
  ::rmdir(home.c_str());

  {
    ScopedEnv env("HOME", nullptr);
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), "/tmp/kelcast");
  }
  // A HOME that is a file cannot hold .kelcast.
  const std::string file = TempName("homefile");
  // The temporary stream closes at the end of this statement, so the file exists before HOME names
  // it.
  std::ofstream(file) << "x";
  {
    ScopedEnv env("HOME", file.c_str());
    EXPECT_EQ(KelUtils::PathUtils::GetKelAppPath(), "/tmp/kelcast");
  }
  ::unlink(file.c_str());
}
#endif

}  // namespace
