// What `kelcast send` hands the upload in place of the user's file: a hard
// link on the same file system, a copy across file systems, either under the
// file's own name; removing it (as the library does) leaves the user's file,
// and the staging folder goes with the object.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
  }
};

TEST_F(UploadStagingTest, ALinkOrACopyUnderTheFilesNameThatCanBeRemoved) {
  const std::string content("photo\0bytes\xff", 12);
  const std::string file = Write("a/photo.jpg", content);
  const std::string alias = dir_ + "/alias.jpg";
  ASSERT_EQ(symlink("a/photo.jpg", alias.c_str()), 0);
  // /dev/shm is a file system of its own where there is one: a copy there.
  const bool otherDevice =
      fs::is_directory("/dev/shm") && Stat("/dev/shm").st_dev != Stat(dir_).st_dev;
  struct Case {
    const char* what;
    std::string root;
    std::string file;
    std::string name;
    bool linked;
  };
  ASSERT_EQ(mkdir((dir_ + "/stage").c_str(), 0700), 0);
  const std::vector<Case> cases = {
      {"same file system", dir_ + "/stage", file, "photo.jpg", true},
      {"a symbolic link, followed", dir_ + "/stage", alias, "alias.jpg", true},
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
      EXPECT_EQ(Stat(staged).st_ino == Stat(file).st_ino, c.linked);
      // The library removes what it uploaded; the user's file stays.
      ASSERT_EQ(std::remove(staged.c_str()), 0);
      EXPECT_EQ(Read(file), content);
      EXPECT_EQ(Stat(file).st_nlink, 1u);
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
