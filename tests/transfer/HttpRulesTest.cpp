// The text rules shared by both directions, whole-percent progress, and the
// archive stand-in's containment rule, as tables.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "transfer/FileTransferRules.h"
#include "transfer/TransferProgress.h"
#include "transfer/Unzipper.h"

using namespace kelcast;

namespace fs = std::filesystem;

namespace {

// The first character and the last two go: the six characters of "\"abc\"\n" leave "abc". Texts of
// three characters or fewer give an empty result, so a short or empty reply is no error.
TEST(HttpRulesTest, WrappedTextsLoseTheirQuotesAndLineFeed) {
  EXPECT_EQ(FileTransferRules::StripWrapping("\"abc\"\n"), "abc");
  EXPECT_EQ(FileTransferRules::StripWrapping("abc"), "");
  EXPECT_EQ(FileTransferRules::StripWrapping("ab"), "");
  EXPECT_EQ(FileTransferRules::StripWrapping(""), "");
}

TEST(HttpRulesTest, TheServerAddressReplacesEveryDottedQuadBetweenWordBoundaries) {
  struct Case {
    std::string url;
    std::string server;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\"192.168.3.4:8080/up/load\"\n", "10.0.0.9", "\"10.0.0.9:8080/up/load\"\n"},
      {"http://1.2.3.4/a?next=5.6.7.8", "9.9.9.9", "http://9.9.9.9/a?next=9.9.9.9"},
      {"http://a1.2.3.4/x", "9.9.9.9", "http://a1.2.3.4/x"},   // glued to a letter
      {"http://11.2.3.4/x", "9.9.9.9", "http://9.9.9.9/x"},
      {"http://1.2.3/x", "9.9.9.9", "http://1.2.3/x"},         // not four parts
      {"http://1.2.3.4/x", "", "http://1.2.3.4/x"},             // nothing configured
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTransferRules::ReplaceServerAddress(c.url, c.server), c.expected) << c.url;
  }
}

TEST(HttpRulesTest, UrlEncodingKeepsTheUnreservedBytesAndWritesASpaceAsPlus) {
  // Since a space becomes "+", a real plus has to become %2B, or the server could not tell the two
  // apart.
  EXPECT_EQ(FileTransferRules::UrlEncode("a b+c.txt"), "a+b%2Bc.txt");
  EXPECT_EQ(FileTransferRules::UrlEncode("Az09-_.~"), "Az09-_.~");
  // Encoding works byte by byte: the two UTF-8 bytes of the accented letter give two escapes, with
  // upper-case digits.
  EXPECT_EQ(FileTransferRules::UrlEncode("\xC3\xA9/?&"), "%C3%A9%2F%3F%26");
  // Takes a value from 0 to 15 and returns the character, not the number; 9 and 10 are the step
  // from digits to letters.
  EXPECT_EQ(FileTransferRules::ToHex(9), '9');
  EXPECT_EQ(FileTransferRules::ToHex(10), 'A');
  EXPECT_EQ(FileTransferRules::ToHex(15), 'F');
}

// What follows the last slash is a placeholder: "any" gives way to the encoded file name. An
// address without a slash is replaced completely, so "nohost" disappears from the result.
TEST(HttpRulesTest, TheDownloadUrlReplacesTheLastPathPart) {
  EXPECT_EQ(FileTransferRules::DownloadUrl("http://h/files/any", "my file.zip", "pc", "m5"),
            "http://h/files/my+file.zip?identifier=pc&fileMd5=m5");
  EXPECT_EQ(FileTransferRules::DownloadUrl("nohost", "f.txt", "pc", "m5"),
            "f.txt?identifier=pc&fileMd5=m5");
}

// Both slashes separate parts on every platform, and a trailing one is ignored, so "dir/" gives
// "dir". The reduction comes before the check: "a/.." becomes ".." and is refused, whereas
// "..hidden" is an ordinary name. The explicit length 3 keeps the zero byte in the string; without
// it the literal would end at "a" and be accepted.
TEST(HttpRulesTest, OfferedNamesAreReducedToOneComponentOrRefused) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"report.pdf", "report.pdf"},     {"../../etc/passwd", "passwd"},
      {"/abs/path.txt", "path.txt"},    {"a\\b\\c.txt", "c.txt"},
      {"dir/", "dir"},                  {"..", ""},
      {".", ""},                        {"", ""},
      {"a/..", ""},                     {std::string("a\0b", 3), ""},
      {"..hidden", "..hidden"},
  };
  for (const auto& c : cases) {
    // A refusal must leave the output untouched, which the preset text makes visible.
    std::string local = "unchanged";
    const bool usable = FileTransferRules::LocalNameFor(c.first, &local);
    EXPECT_EQ(usable, !c.second.empty()) << c.first;
    EXPECT_EQ(local, usable ? c.second : "unchanged") << c.first;
  }
}

TEST(HttpRulesTest, ProgramsAndScriptsAreRecognised) {
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("kel_runnable_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto make = [&](const std::string& name, const std::string& content) {
    std::ofstream((dir / name).string(), std::ios::binary) << content;
    return (dir / name).string();
  };
  // The baseline: harmless in name, type, content and permissions. Each case below changes one or
  // more of these, and a single sign is enough for a yes.
  EXPECT_FALSE(FileTransferRules::LooksRunnable(make("notes.txt", "plain"), "text/plain"));
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("setup.EXE", "x"), "text/plain"));
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("run.sh", "x"), ""));
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("a.txt", "x"), "application/x-msdownload"));
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("b.txt", "#!/bin/sh\n"), "text/plain"));
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("c.txt", "MZ\x90"), "text/plain"));
  // The literal is split because a hex escape takes in as many hex digits as follow, and the E of
  // ELF would be read as one of them.
  EXPECT_TRUE(FileTransferRules::LooksRunnable(make("d.txt", "\x7f" "ELF"), "text/plain"));
  const std::string marked = make("e.txt", "plain");
  fs::permissions(marked, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  // Only where files keep an execute bit (not on Windows).
  if ((fs::status(marked).permissions() & fs::perms::owner_exec) != fs::perms::none) {
    EXPECT_TRUE(FileTransferRules::LooksRunnable(marked, "text/plain"));
  }
  // A file that cannot be read counts as runnable, so a doubt keeps it from being opened.
  EXPECT_TRUE(FileTransferRules::LooksRunnable((dir / "missing.txt").string(), "text/plain"));
  fs::remove_all(dir);
}

TEST(HttpRulesTest, TheShellNameIsTheNameWindowsActsOn) {
  // The name is cut at the first colon, then loses its trailing dots and spaces, and is lowered.
  // The order matters for "run.bat.:stream": trimming first would find no dot at the end and leave
  // "run.bat." after the cut. Leading spaces stay, and a name of dots alone comes out empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Run.BAT", "run.bat"},         {"run.bat.", "run.bat"},
      {"run.bat ", "run.bat"},        {"run.bat. . ", "run.bat"},
      {"run.bat::$DATA", "run.bat"},  {"run.bat.:stream", "run.bat"},
      {"a.txt:b.exe:$DATA", "a.txt"}, {"...", ""},
      {"notes.txt", "notes.txt"},     {" lead.txt", " lead.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTransferRules::ShellName(c.first), c.second) << '"' << c.first << '"';
  }
}

// Every type Windows runs or interprets, and the Linux ones, in each form a
// name can take to pass for another: upper case, trailing dots and spaces,
// an alternate data stream on either side. The files hold plain text and are
// not executable, so only the name can refuse them.
TEST(HttpRulesTest, EveryRunnableTypeIsRefusedInEveryDisguise) {
  // The types come from the rule's own list, so one added there is tested in each disguise without
  // a change here.
  const std::vector<std::string> runnable = FileTransferRules::RunnableExtensions();
  // The list is compared with a lowered name's last extension: an entry in
  // upper case or with a dot would never match.
  for (const std::string& type : runnable) {
    EXPECT_FALSE(type.empty());
    EXPECT_EQ(type.find_first_of(".ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << type;
  }
  // A few of each kind, so that the list cannot lose a whole group unnoticed.
  for (const char* type : {"exe", "scr", "dll", "msi", "appx", "bat", "cmd", "js", "vbs", "wsf",
                           "ps1", "psm1", "hta", "chm", "lnk", "url", "scf", "reg", "inf", "rdp",
                           "mdb", "xll", "asp", "cer", "iso", "vhd", "jar", "py", "sh", "desktop",
                           "deb"}) {
    EXPECT_NE(std::find(runnable.begin(), runnable.end(), type), runnable.end()) << type;
  }
  // "%" marks where the type goes, and a leading capital X asks for its upper-case form. In the
  // last three the type sits in the stream name behind a harmless notes.txt. ShellName drops that
  // part, so LooksRunnable has to look at the stream's name as well.
  const std::vector<std::string> disguises = {
      "x.%",
      "X.%",
      "x.%.",
      "x.% ",
      "x.%. . ",
      "x.%::$DATA",
      "x.%.:s",
      "notes.txt:x.%",
      "notes.txt:x.%:$DATA",
      "notes.txt:x.%. ",
  };
  const fs::path dir = fs::temp_directory_path() / ("kel_disguise_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto plainFile = [&](const std::string& name) {
    std::ofstream((dir / name).string(), std::ios::binary) << "plain text";
    return (dir / name).string();
  };
  for (const std::string& type : runnable) {
    std::string upper = type;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& disguise : disguises) {
      std::string name = disguise;
      // With the type "ps1", "x.%. . " becomes "x.ps1. . " and "X.%" becomes "X.PS1".
      name.replace(name.find('%'), 1, disguise[0] == 'X' ? upper : type);
      EXPECT_TRUE(FileTransferRules::LooksRunnable(plainFile(name), "text/plain"))
          << '"' << name << '"';
    }
  }
  // Documents stay openable, whatever their name's tail.
  for (const char* name :
       {"notes.txt", "photo.JPEG", "report.pdf", "notes.txt.", "notes.txt :s", "setup.exe.txt",
        "bat", "exe.", "slides.pptx", "page.html", "archive.zip"}) {
    // The last extension decides, so "setup.exe.txt" is a text file. "bat" has no extension, and
    // "exe." has none either once its dot is trimmed.
    EXPECT_FALSE(FileTransferRules::LooksRunnable(plainFile(name), "text/plain"))
        << '"' << name << '"';
  }
  fs::remove_all(dir);
}

// Fractions are cut off, not rounded: 99.9 reports 99, and 100 is left for the real end. 0.4 and
// 0.9 both give 0, which is not above the starting point and so is not reported. A fall from 50 to
// 40 is silent, and the next report needs more than 50.
TEST(HttpRulesTest, ProgressReportsOnlyWholePercentsThatRose) {
  struct Case {
    std::vector<double> percents;
    std::vector<int> reported;
  };
  const std::vector<Case> cases = {
      {{0.4, 0.9, 1.2}, {1}},
      {{10, 10, 11}, {10, 11}},
      {{99.9, 100, 100}, {99, 100}},
      {{50, 40, 60}, {50, 60}},
  };
  for (const Case& c : cases) {
    TransferProgress progress;
    std::vector<int> reported;
    // A total of 0 gives -1 instead of a division, and must not disturb the percents that follow.
    EXPECT_EQ(progress.Advance(5, 0), -1);  // total not known yet
    for (double p : c.percents) {
      // Scaled so that the quotient is the percent: 1.2 gives 1200 of 100000.
      const int percent = progress.Advance(p * 1000.0, 100000.0);
      if (percent >= 0) reported.push_back(percent);
    }
    EXPECT_EQ(reported, c.reported);
  }
}

// The rule follows the depth of the path and not the mere presence of dots: "dir/../../f" goes one
// level above its start, while "..x" is just a name. Backslashes and the drive prefix in "C:evil"
// are judged the same way on every platform, since they matter on Windows. "dir/" passes because
// archives store folders that way.
TEST(HttpRulesTest, ArchiveNamesMustStayBelowTheDestination) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", true},        {"dir/b.txt", true},     {"dir/", true},
      {"./c.txt", true},      {"..x/d.txt", true},     {"../e.txt", false},
      {"dir/../../f", false}, {"/abs", false},         {"\\abs", false},
      {"C:evil", false},      {"a\\..\\..\\g", false}, {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zipper::Unzipper::IsContainedName(c.first), c.second) << c.first;
  }
}

TEST(HttpRulesTest, ExtractionKeepsFilesAlreadyThereAndReportsBadArchives) {
  const fs::path dir = fs::temp_directory_path() / ("kel_unzip_" + std::to_string(getpid()));
  fs::create_directories(dir / "out");
  const std::string zipPath = (dir / "a.zip").string();
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  // The final 0 below leaves the buffer with the caller, and libzip reads it during zip_close, so
  // it has to stay alive until then.
  static const char kNew[] = "new";
  zip_file_add(archive, "kept.txt", zip_source_buffer(archive, kNew, 3, 0), 0);
  zip_file_add(archive, "fresh.txt", zip_source_buffer(archive, kNew, 3, 0), 0);
  ASSERT_EQ(zip_close(archive), 0);
  std::ofstream((dir / "out" / "kept.txt").string()) << "mine";

  zipper::Unzipper unzipper(zipPath, "");
  ASSERT_TRUE(unzipper.ok()) << unzipper.error();
  // False means that not everything was extracted, not that nothing was: kept.txt is skipped and
  // fresh.txt is still written.
  EXPECT_FALSE(unzipper.extract((dir / "out").string(), false));  // one entry skipped
  unzipper.close();
  {
    // Closed before the folder goes: Windows removes no open file.
    std::ifstream kept((dir / "out" / "kept.txt").string());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
  }
  EXPECT_TRUE(fs::exists(dir / "out" / "fresh.txt"));

  // The temporary stream closes at the end of the statement, so the content is on disk before the
  // archive is opened.
  std::ofstream((dir / "bad.zip").string()) << "<html>404</html>";
  zipper::Unzipper bad((dir / "bad.zip").string(), "");
  // An unreadable archive shows in ok(), and calling extract anyway returns false without
  // throwing.
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(bad.extract((dir / "out").string(), false));
  fs::remove_all(dir);
}

// Archives that would expand past what the PC can take: refused as a
// whole before anything is written, or stopped at the entry that lies about
// its size, with nothing extracted after it.
TEST(HttpRulesTest, ExtractionIsBoundedByBytesEntriesAndDeclaredSizes) {
  const fs::path dir = fs::temp_directory_path() / ("kel_bomb_" + std::to_string(getpid()));
  fs::create_directories(dir);
  auto build = [&](const std::string& name, int entries, size_t bytes, bool lie) {
    const std::string path = (dir / name).string();
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (int i = 0; i < entries; ++i) {
      zip_source_t* source = zip_source_buffer(archive, calloc(bytes, 1), bytes, 1);
      zip_file_add(archive, ("e" + std::to_string(i) + ".bin").c_str(), source, 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    if (lie) {
      // The first entry says it holds 1000 bytes, in its local header and
      // in the central directory (found through the end record).
      std::ifstream in(path, std::ios::binary);
      std::string zip((std::istreambuf_iterator<char>(in)), {});
      const uint32_t declared = 1000;
      uint32_t central = 0;
      // The end record is the last 22 bytes, as the archive has no comment, and holds the central
      // directory's offset at byte 16. The first local header starts at 0, so its uncompressed
      // size is at byte 22; the central copy is at byte 24 of its header. Both are changed so that
      // they agree. memcpy is used because the fields need not be aligned.
      memcpy(&central, &zip[zip.size() - 22 + 16], 4);
      memcpy(&zip[22], &declared, 4);
      memcpy(&zip[central + 24], &declared, 4);
      std::ofstream(path, std::ios::binary | std::ios::trunc) << zip;
    }
    return path;
  };
  struct Case {
    const char* what;
    std::string archive;
    long long maxBytes;
    long long maxEntries;
    bool refused;
    std::string why;
  };
  // Each row trips one limit. Two entries of 1048576 bytes exceed 1572864 by their sum. The lying
  // archive gets a huge byte limit, so only the entry's declared 1000 bytes can stop it. The last
  // row meets both limits exactly, 2097152 bytes and 2 entries, which shows that they are
  // inclusive.
  const std::vector<Case> cases = {
      {"too many entries", build("many.zip", 5, 10, false), 1 << 20, 4, true,
       "archive refused: 5 entries, at most 4 are extracted"},
      {"too many bytes", build("big.zip", 2, 1 << 20, false), (3 << 20) / 2, 100, true,
       "archive refused: its entries hold 2097152 bytes, at most 1572864 may be written"},
      {"an entry larger than it says", build("liar.zip", 2, 1 << 20, true), 1LL << 40, 100, true,
       "archive refused: entry \"e0.bin\" holds more than the 1000 bytes it declared"},
      {"just within the limits", build("fits.zip", 2, 1 << 20, false), 2 << 20, 2, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir / "out";
    // Files from the round before would spoil the count at the end, and existing ones are not
    // replaced.
    fs::remove_all(out);
    zipper::Unzipper unzipper(c.archive, "");
    ASSERT_TRUE(unzipper.ok()) << unzipper.error();
    zipper::Unzipper::Limits limits;
    limits.maxBytes = c.maxBytes;
    limits.maxEntries = c.maxEntries;
    limits.freeMarginBytes = 0;
    unzipper.setLimits(limits);
    EXPECT_EQ(unzipper.extract(out.string(), false), !c.refused);
    EXPECT_EQ(unzipper.refused(), c.refused);
    // Searching backwards from position 0 is a test for a prefix, so the message may go on after
    // the expected text. The empty text of the successful row matches anything.
    EXPECT_EQ(unzipper.error().rfind(c.why, 0), 0u) << unzipper.error();
    // The iterator throws when the folder is missing, so extract has to create it even for an
    // archive it refuses. For the lying archive the 0 also means that the partly written e0.bin
    // was removed.
    const auto files = std::distance(fs::directory_iterator(out), fs::directory_iterator());
    EXPECT_EQ(files, c.refused ? 0 : 2);
  }
  fs::remove_all(dir);
}

TEST(HttpRulesTest, TheExtractionBudgetLeavesTheMarginFree) {
  // The long long literal matters: 4 * G is 2 to the power of 32, which does not fit a 32-bit int.
  const long long G = 1LL << 30;
  const long long M = 1LL << 20;
  struct Case {
    long long maxBytes, freeBytes, margin, budget;
  };
  // The budget is the smaller of the maximum and the free space less the margin, and never below
  // 0. With 1 GiB free that is 1024 - 128 = 896 MiB; with 100 MiB free the difference is -28 MiB
  // and the result 0. A maximum of 0 allows nothing; it does not mean unlimited.
  const std::vector<Case> cases = {
      {4 * G, 100 * G, 128 * M, 4 * G},  // the configured maximum
      {4 * G, G, 128 * M, G - 128 * M},  // the free space less the margin
      {4 * G, 100 * M, 128 * M, 0},      // not even the margin is free
      {0, 100 * G, 128 * M, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zipper::Unzipper::Budget(c.maxBytes, c.freeBytes, c.margin), c.budget)
        << c.maxBytes << " " << c.freeBytes;
  }
}

}  // namespace
