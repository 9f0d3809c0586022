// KelFolder's safe create on the system it runs on: new files only, never
// through a link, numbered names, and its errors as errno values.
#include <gtest/gtest.h>

#include "platform/file/KelFolder.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestTempDir.h"

using namespace kelcast;

namespace fs = std::filesystem;

namespace {

// The test's own folder, removed with what is in it.
class Scratch {
 public:
  Scratch() : made_(TestTempDir::Make("kel-folder")), path_(made_) {}
  ~Scratch() { TestTempDir::Remove(made_); }
  bool ok() const { return !made_.empty(); }
  const fs::path& path() const { return path_; }
  // The folder, or `name` in it, as UTF-8 (the library's form).
  std::string Utf8() const { return path_.u8string(); }
  std::string Utf8(const std::string& name) const { return (path_ / fs::u8path(name)).u8string(); }

 private:
  const std::string made_;
  const fs::path path_;
};

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Makes `name` in the folder, writes `content` and closes; the name used.
std::string CreateAndWrite(const KelFolder& folder, const std::string& name,
                           const std::string& content) {
  std::string used;
  KelFolder::File file = folder.CreateUnique(name, &used);
  EXPECT_TRUE(file.ok()) << name << ": " << std::strerror(errno);
  EXPECT_TRUE(file.Write(content.data(), content.size()));
  EXPECT_TRUE(file.Close());
  return used;
}

// A symbolic link at `link`; false where the system makes none. Windows
// needs a privilege or developer mode for them, and Wine 8 reports success
// without making one, so the link is looked for afterwards.
bool MakeSymbolicLink(const fs::path& target, const fs::path& link) {
#ifdef _WIN32
  if (!::CreateSymbolicLinkW(link.c_str(), target.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
#endif
}

struct NumberCase {
  const char* name;
  int n;
  const char* numbered;
};

TEST(KelFolderTest, NumberedKeepsTheExtension) {
  const NumberCase cases[] = {
      {"report.pdf", 1, "report (1).pdf"},
      {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 3, "README (3)"},
      {".profile", 1, ".profile (1)"},  // a leading dot starts no extension
      {"trailing.", 1, "trailing (1)."},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(KelFolder::Numbered(c.name, c.n), c.numbered) << c.name;
  }
}

TEST(KelFolderTest, ATakenNameIsNumberedAndNothingIsOverwritten) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  Put(dir.path() / "notes.txt", "mine");
  fs::create_directory(dir.path() / "photo.jpg");
  const KelFolder folder(dir.Utf8());
  ASSERT_TRUE(folder.ok()) << std::strerror(folder.openError());

  EXPECT_EQ(CreateAndWrite(folder, "notes.txt", "first"), "notes (1).txt");
  EXPECT_EQ(CreateAndWrite(folder, "notes.txt", "second"), "notes (2).txt");
  EXPECT_EQ(CreateAndWrite(folder, "photo.jpg", "picture"), "photo (1).jpg");
  EXPECT_EQ(Read(dir.path() / "notes.txt"), "mine");
  EXPECT_EQ(Read(dir.path() / "notes (1).txt"), "first");
  EXPECT_EQ(Read(dir.path() / "notes (2).txt"), "second");
  EXPECT_EQ(Read(dir.path() / "photo (1).jpg"), "picture");
}

TEST(KelFolderTest, NamesAreUtf8BeyondTheBasicPlane) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  const KelFolder folder(dir.Utf8());
  ASSERT_TRUE(folder.ok());
  // U+1F3A5 is a surrogate pair in UTF-16.
  const std::string name = "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x8e\xa5.pdf";
  EXPECT_EQ(CreateAndWrite(folder, name, "cv"), name);
  EXPECT_EQ(CreateAndWrite(folder, name, "cv again"),
            "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x8e\xa5 (1).pdf");
  EXPECT_EQ(Read(fs::u8path(dir.Utf8(name))), "cv");
  ASSERT_TRUE(folder.Remove(name));
  EXPECT_FALSE(fs::exists(fs::u8path(dir.Utf8(name))));
}

TEST(KelFolderTest, ALinkUnderTheNameIsTakenNotFollowed) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  const fs::path inside = dir.path() / "inside";
  fs::create_directory(inside);
  const fs::path outside = dir.path() / "outside.txt";
  Put(outside, "untouched");
  fs::create_hard_link(outside, inside / "hard.txt");
  const bool symbolic = MakeSymbolicLink(outside, inside / "photo.jpg") &&
                        MakeSymbolicLink(dir.path() / "missing.txt", inside / "dangling.txt");
  if (!symbolic) RecordProperty("symbolic_links", "this system makes none; hard links only");
  const KelFolder folder(inside.u8string());
  ASSERT_TRUE(folder.ok());

  EXPECT_EQ(CreateAndWrite(folder, "hard.txt", "new"), "hard (1).txt");
  if (symbolic) {
    EXPECT_EQ(CreateAndWrite(folder, "photo.jpg", "new"), "photo (1).jpg");
    EXPECT_EQ(CreateAndWrite(folder, "dangling.txt", "new"), "dangling (1).txt");
    EXPECT_FALSE(fs::exists(dir.path() / "missing.txt"));
  }
  EXPECT_EQ(Read(outside), "untouched");
  EXPECT_EQ(Read(inside / "hard (1).txt"), "new");
}

// The files go into the folder that was opened, wherever it went since, or
// it could not go at all (Windows holds it open without delete sharing).
TEST(KelFolderTest, AFolderMovedAndReplacedByALinkIsNotFollowed) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  const fs::path opened = dir.path() / "downloads";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(opened);
  fs::create_directory(elsewhere);
  const KelFolder folder(opened.u8string());
  ASSERT_TRUE(folder.ok());

  std::error_code moved;
  fs::rename(opened, dir.path() / "moved", moved);
  if (!moved) fs::create_directory_symlink(elsewhere, opened);
  EXPECT_EQ(CreateAndWrite(folder, "report.pdf", "data"), "report.pdf");
  EXPECT_FALSE(fs::exists(elsewhere / "report.pdf"));
  EXPECT_EQ(Read((moved ? opened : dir.path() / "moved") / "report.pdf"), "data");
}

TEST(KelFolderTest, ErrorsAreErrnoValues) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  Put(dir.path() / "plain.txt", "x");

  const KelFolder missing(dir.Utf8("missing"));
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.openError(), ENOENT);
  const KelFolder empty("");
  EXPECT_EQ(empty.openError(), ENOENT);
  const KelFolder file(dir.Utf8("plain.txt"));
  EXPECT_FALSE(file.ok());
  EXPECT_EQ(file.openError(), ENOTDIR);

  std::string used;
  errno = 0;
  EXPECT_FALSE(missing.CreateUnique("a.txt", &used).ok());
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(used.empty());
  errno = 0;
  EXPECT_FALSE(missing.Remove("a.txt"));
  EXPECT_EQ(errno, EBADF);

  const KelFolder folder(dir.Utf8());
  ASSERT_TRUE(folder.ok());
  errno = 0;
  EXPECT_FALSE(folder.Remove("never-made.txt"));
  EXPECT_EQ(errno, ENOENT);

  KelFolder::File closed;
  EXPECT_FALSE(closed.Write("x", 1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(closed.Close());
}

TEST(KelFolderTest, EveryNumberTakenEndsWithEexist) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  Put(dir.path() / "full.bin", "");
  for (int n = 1; n <= KelFolder::kMaxRenames; ++n) {
    Put(fs::u8path(dir.Utf8(KelFolder::Numbered("full.bin", n))), "");
  }
  const KelFolder folder(dir.Utf8());
  ASSERT_TRUE(folder.ok());
  std::string used;
  errno = 0;
  EXPECT_FALSE(folder.CreateUnique("full.bin", &used).ok());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_TRUE(used.empty());
}

TEST(KelFolderTest, AMovedFileClosesOnce) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  const KelFolder folder(dir.Utf8());
  std::string used;
  KelFolder::File first = folder.CreateUnique("a.txt", &used);
  ASSERT_TRUE(first.ok());
  KelFolder::File second = std::move(first);
  EXPECT_FALSE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(second.Write("abc", 3));
  first = std::move(second);
  EXPECT_TRUE(first.Close());
  EXPECT_FALSE(first.Close());
  EXPECT_EQ(Read(dir.path() / "a.txt"), "abc");
}

#ifdef _WIN32
// Names that an ordinary Windows path would read otherwise: a stream of
// another file, a device, a name Windows shortens.
TEST(KelFolderTest, NamesWindowsWouldReadOtherwiseAreRefused) {
  Scratch dir;
  ASSERT_TRUE(dir.ok());
  Put(dir.path() / "host.txt", "mine");
  const KelFolder folder(dir.Utf8());
  ASSERT_TRUE(folder.ok());
  for (const char* name : {"host.txt:hidden", "CON", "con.txt", "Nul", "COM1.log", "LPT9",
                           "Run.BAT.", "space ", "sub\\x.txt", "sub/x.txt", "a?b", ".."}) {
    std::string used;
    errno = 0;
    EXPECT_FALSE(folder.CreateUnique(name, &used).ok()) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_EQ(Read(dir.path() / "host.txt"), "mine");
  // Names near the device names are files like any other.
  EXPECT_EQ(CreateAndWrite(folder, "CONSOLE.txt", "c"), "CONSOLE.txt");
  EXPECT_EQ(CreateAndWrite(folder, "COM0", "c"), "COM0");
}
#endif

}  // namespace
