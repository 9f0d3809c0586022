// What `kelcast send` hands the upload in place of the user's file: a hard
// link on the same file system, a copy across file systems, either under the
// file's own name; removing it (as the library does) leaves the user's file,
// and the staging folder goes with the object.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/cli/CliTestSupport.h"
#include "tools/cli/UploadStaging.h"

using namespace kelcast;

namespace fs = std::filesystem;

namespace {

class UploadStagingTest : public cli_test::TempDirTest {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(dir_ + "/" + name).parent_path());
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
    return dir_ + "/" + name;
  }
  static std::string Read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  // The file system a path is on (the drive on Windows).
  static long Device(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return static_cast<long>(st.st_dev);
  }
};

TEST_F(UploadStagingTest, ALinkOrACopyUnderTheFilesNameThatCanBeRemoved) {
  const std::string content("photo\0bytes\xff", 12);
  const std::string file = Write("a/photo.jpg", content);
#ifndef _WIN32  // no symbolic links to follow there: see cmake/KelWindows.cmake
  const std::string alias = dir_ + "/alias.jpg";
  fs::create_symlink("a/photo.jpg", alias);
#endif
  // /dev/shm is a file system of its own where there is one: a copy there.
  const bool otherDevice =
      fs::is_directory("/dev/shm") && Device("/dev/shm") != Device(dir_);
  struct Case {
    const char* what;
    std::string root;
    std::string file;
    std::string name;
    bool linked;
  };
  ASSERT_TRUE(fs::create_directory(dir_ + "/stage"));
  const std::vector<Case> cases = {
      {"same file system", dir_ + "/stage", file, "photo.jpg", true},
#ifndef _WIN32
      {"a symbolic link, followed", dir_ + "/stage", alias, "alias.jpg", true},
#endif
      {"another file system", otherDevice ? "/dev/shm" : dir_ + "/stage", file, "photo.jpg",
       !otherDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder;
    {
      UploadStaging staging(c.root);
      std::string staged, error;
      ASSERT_TRUE(staging.Stage(c.file, &staged, &error)) << error;
      folder = staging.Folder();
      EXPECT_EQ(fs::path(folder).parent_path(), fs::path(c.root));
      EXPECT_EQ(fs::path(staged).filename(), c.name);
      EXPECT_EQ(Read(staged), content);
      EXPECT_EQ(fs::equivalent(staged, file), c.linked);
      // The library removes what it uploaded; the user's file stays.
      ASSERT_EQ(std::remove(staged.c_str()), 0);
      EXPECT_EQ(Read(file), content);
      EXPECT_EQ(fs::hard_link_count(file), 1u);
      staging.Unstage(staged);
      EXPECT_TRUE(fs::is_empty(folder));
      ASSERT_TRUE(staging.Stage(c.file, &staged, &error)) << error;  // left for the destructor
    }
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Read(file), content);
  }
}

TEST_F(UploadStagingTest, SameNamesApartAndNothingLeftOfAFailure) {
  const std::string first = Write("one/notes.txt", "first");
  const std::string second = Write("two/notes.txt", "second");
  UploadStaging staging(dir_);
  std::string a, b, error;
  ASSERT_TRUE(staging.Stage(first, &a, &error)) << error;
  ASSERT_TRUE(staging.Stage(second, &b, &error)) << error;
  EXPECT_NE(a, b);
  EXPECT_EQ(Read(a), "first");
  EXPECT_EQ(Read(b), "second");
  staging.Unstage(a);
  staging.Unstage(b);

  std::string staged = "untouched";
  EXPECT_FALSE(staging.Stage(dir_ + "/missing.txt", &staged, &error));
  EXPECT_EQ(staged, "untouched");
  EXPECT_NE(error.find("missing.txt"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(staging.Folder()));
  // A path it did not hand out is never removed.
  staging.Unstage(first);
  EXPECT_TRUE(fs::exists(first));
}

}  // namespace
