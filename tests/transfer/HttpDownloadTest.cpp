// Download against a real nginx: the offer and the PC's answer over the
// control connection, the files fetched in order at the capped rate, archives
// extracted inside the folder, documents opened through the platform shell,
// and hostile names and archives kept inside the folder.
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "frame/config/KelConfigStore.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "transfer/HttpTransferFixture.h"

using namespace kelcast;

namespace fs = std::filesystem;
using SDK_FileTransport::FileAttr;

namespace {

// A zip written with libzip: plain entries, and the hostile ones a device
// could send (a climb out, an absolute path, a link pointing out).
std::string BuildArchive(const std::string& path) {
  // Returns an empty string on success and a message otherwise, so a test compares the result with
  // "" and a failure prints its reason.
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return "cannot create " + path;
  auto add = [&](const char* name, const std::string& text) {
    // libzip reads the buffer during zip_close, after `text` is gone, so the bytes go into a heap
    // copy. The final 1 passed to zip_source_buffer hands that copy to libzip, which releases it
    // with free; it must therefore come from malloc.
    char* copy = static_cast<char*>(malloc(text.size()));
    memcpy(copy, text.data(), text.size());
    zip_source_t* source = zip_source_buffer(archive, copy, text.size(), 1);
    return zip_file_add(archive, name, source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
  };
  add("docs/inside.txt", "inside");
  add("top.txt", "top");
  add("../escaped.txt", "escaped");
  add("/tmp/kel_absolute_entry.txt", "absolute");
  const zip_int64_t link = add("link", "/etc/passwd");
  // A zip holds a symbolic link as an ordinary entry whose data is the target path. The Unix mode
  // in the upper 16 bits of the external attributes is what makes it a link, hence the shift;
  // without it the entry would be a plain text file.
  zip_file_set_external_attributes(archive, link, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777) << 16);
  // The archive is written here, not by the add calls above, so this result decides whether the
  // file exists.
  return zip_close(archive) == 0 ? "" : "cannot write " + path;
}

// The tests use action 1 for a file that is just kept, 2 for an archive to extract and 3 for a
// document to open. The MD5 is a fixed text, not a digest of the content; it is expected back in
// the request's fileMd5. A size of 0 stands for an offer without a size.
FileAttr Offered(const std::string& name, int action, const std::string& url,
                 const std::string& mimeType = "application/octet-stream", long long size = 0) {
  FileAttr attr;
  attr.name = name;
  attr.size = size;
  attr.url = url;
  attr.action = action;
  attr.md5 = "0123abcd";
  attr.mimeType = mimeType;
  return attr;
}

// An archive of `entries` files of `bytes` zeros each (they compress to
// almost nothing, as a bomb's do).
std::string BuildZeros(const std::string& path, int entries, size_t bytes) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return "cannot create " + path;
  for (int i = 0; i < entries; ++i) {
    // Each entry needs its own block, because libzip takes ownership of it through the final 1 and
    // frees it separately.
    void* zeros = calloc(bytes, 1);
    zip_source_t* source = zip_source_buffer(archive, zeros, bytes, 1);
    zip_file_add(archive, ("zeros" + std::to_string(i) + ".bin").c_str(), source, 0);
  }
  return zip_close(archive) == 0 ? "" : "cannot write " + path;
}

// Adds a downloads folder one level below dir_, so that anything climbing out of it by one step
// lands in dir_, where a test can see it.
class HttpDownloadTest : public HttpTransferTest {
 protected:
  void SetUp() override {
    HttpTransferTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function alone. Without this
    // check the lines below would run on a fixture that is not ready.
    if (IsSkipped() || HasFatalFailure()) return;
    downloads_ = dir_ + "/downloads";
    fs::create_directories(downloads_);
    // Documents are opened through the simulated desktop, which records launches for the test to
    // inspect. It is reached through a static accessor, so it is reset before each test to make
    // the launch count start afresh.
    KelPlatform::UseSim();
    KelPlatform::Sim().Reset();
  }
  // Offers `files`, checks the host was told, accepts into the downloads folder.
  // Waits for this offer's own report: accepting before the PC has read the
  // offer would start the previous offer's files again.
  void OfferAndAccept(const std::list<FileAttr>& files) {
    const std::string offered = "OnDownloadOffer(" + std::to_string(files.size()) + ")";
    // The recorder keeps earlier calls, and a test may offer the same number of files repeatedly.
    // In the fifth round of the limit test `before` is 4, so the wait is for the fifth
    // "OnDownloadOffer(1)"; a plain wait for one would return at once.
    const int before = host_.Count(offered);
    ASSERT_TRUE(peer_.OfferDownloads(files, static_cast<int>(files.size())));
    ASSERT_TRUE(host_.WaitFor(offered, before + 1, 5000));
    executor_->StartDownloadFile(downloads_);
    // 100 is the answer for an accepted offer; a refused one gives 101, as the last test shows.
    ASSERT_EQ(peer_.WaitForDownloadAnswer(5000), 100);
  }
  // Every entry of `folder`, recursively, relative to it.
  static std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(fs::relative(entry.path(), folder).string());
    }
    // Directory iteration has no defined order, while the tests compare with fixed lists. The sort
    // is by byte value, so "Run.BAT." comes before "docs".
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string downloads_;
};

TEST_F(HttpDownloadTest, AnArchiveIsExtractedADocumentOpenedAndTheRestKept) {
  ASSERT_EQ(BuildArchive(nginx_.FilesDir() + "/bundle.zip"), "");
  nginx_.AddFile("notes.txt", "meeting notes");
  nginx_.AddFile("script.txt", "#!/bin/sh\necho owned\n");
  nginx_.AddFile("Run.BAT.", "echo owned\r\n");                  // Windows drops the trailing dot
  nginx_.AddFile("my+data.bin", std::string(1536 * 1024, 'd'));  // 1.5 MiB at 1 MiB/s
  const std::string base = DeviceUrl("/files/offer");
  const auto started = std::chrono::steady_clock::now();
  // Written by the hook on the thread that delivers the callback and read by the test thread,
  // hence atomic. Zero means not yet taken, so the first slot 38 call sets the time and later ones
  // leave it alone.
  std::atomic<double> seconds{0};
  host_.hook = [&](int slot, const std::string&) {
    if (slot == 38 && seconds.load() == 0) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
  };
  OfferAndAccept({Offered("my data.bin", 1, base), Offered("bundle.zip", 2, base),
                  Offered("notes.txt", 3, base, "text/plain"),
                  Offered("script.txt", 3, base, "text/plain"),
                  Offered("Run.BAT.", 3, base, "text/plain")});
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 5, 30000));

  // bundle.zip is missing from the list because it is removed once extracted; docs/inside.txt and
  // top.txt are what it leaves. The "+" of the request does not reach the disk: the local name
  // keeps its space.
  EXPECT_EQ(Listing(downloads_),
            (std::vector<std::string>{"Run.BAT.", "docs", "docs/inside.txt", "my data.bin",
                                      "notes.txt", "script.txt", "top.txt"}));
  EXPECT_EQ(Read(downloads_ + "/docs/inside.txt"), "inside");
  EXPECT_EQ(Read(downloads_ + "/my data.bin").size(), 1536u * 1024u);
  EXPECT_FALSE(Exists(dir_ + "/escaped.txt"));
  EXPECT_FALSE(Exists("/tmp/kel_absolute_entry.txt"));
  // The three are the climb out, the absolute path and the link. They are skipped one by one, and
  // the extraction as a whole still logs success.
  EXPECT_EQ(log_.Count("entry skipped"), 3);
  EXPECT_TRUE(log_.Contains("unzip success"));
  EXPECT_TRUE(log_.Contains("remove file success file:" + downloads_ + "/bundle.zip"));

  // The document is opened; the scripts are kept, never launched.
  const std::vector<SimShellLaunch> launches = KelPlatform::Sim().ShellLaunches();
  // Three files were offered with action 3 as text/plain, but one is launched. script.txt is held
  // back by its "#!" start and Run.BAT. by its name, which ends in .bat once the trailing dot is
  // dropped.
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].file, L"" + fs::path(downloads_ + "/notes.txt").wstring());
  EXPECT_TRUE(launches[0].verb.empty());
  EXPECT_TRUE(log_.Contains("not opened, the file is a program or a script (kept): " +
                            downloads_ + "/script.txt"));
  EXPECT_TRUE(log_.Contains("not opened, the file is a program or a script (kept): " + downloads_ +
                            "/Run.BAT."));

  // The name with a space was asked for with "+", with the identifier and MD5.
  EXPECT_TRUE(nginx_.WaitForAccess("GET /files/my+data.bin?identifier=" +
                                   session_.GetPcIdentifier() + "&fileMd5=0123abcd 200"))
      << nginx_.AccessLog();
  // Slot 37 carries OnDownloadStatus, which reports failures, aborts and a device's end, so it
  // must stay silent when five files succeed.
  EXPECT_TRUE(host_.Texts(37).empty());
  EXPECT_EQ(host_.Texts(36).back(), "OnDownloadProgress(100)");
  // At 1 MiB/s the file needs about 1.5 seconds, and the bound is half of that. The clock also
  // covers the offer and its answer, so the time can show that the cap slowed the transfer but
  // gives no useful upper bound.
  EXPECT_GT(seconds.load(), 0.75) << "1.5 MiB under a 1 MiB/s cap";
}

// An HTTP error status does not fail a download here: the body of the 404 page is stored under the
// offered name. For the archive that body is no zip, so the extraction fails, yet the host still
// gets its "done" for both files.
TEST_F(HttpDownloadTest, AnErrorPageIsStoredAndItsExtractionFails) {
  auto* executor = static_cast<CurlFileUploadExecutor*>(executor_.get());
  executor->SetUnzipDelayForTesting(10);
  // Shared with the observer, which the download thread may call after the
  // test's body.
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TransferReport> list;
  };
  auto reports = std::make_shared<Reports>();
  executor->SetReportObserver([reports](const TransferReport& report) {
    std::lock_guard<std::mutex> lock(reports->mutex);
    reports->list.push_back(report);
    reports->changed.notify_all();
  });
  const std::string base = DeviceUrl("/files/offer");
  OfferAndAccept({Offered("absent.zip", 2, base), Offered("absent.txt", 1, base)});
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 2));
  EXPECT_TRUE(log_.Contains("unzip exception"));
  EXPECT_TRUE(log_.Contains("unzip failed."));
  // The archive goes even when its extraction failed, while the plain file stays and holds the
  // error page.
  EXPECT_FALSE(Exists(downloads_ + "/absent.zip"));
  EXPECT_NE(Read(downloads_ + "/absent.txt").find("404"), std::string::npos);
  EXPECT_TRUE(host_.Texts(37).empty());
  // Done as far as the transfer goes, with the status for those who look.
  std::unique_lock<std::mutex> lock(reports->mutex);
  // The observer's reports are separate from the host callbacks, so two "done" calls do not prove
  // that two reports have arrived. The predicate is checked under the lock, which stays held while
  // the loop below reads the list.
  ASSERT_TRUE(reports->changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return reports->list.size() >= 2; }));
  for (const TransferReport& report : reports->list) {
    EXPECT_EQ(report.outcome, TransferReport::Outcome::kDone);
    EXPECT_EQ(report.httpStatus, 404);
  }
}

// Both offered names are already taken, one by a file and one by a link, and each download moves
// to a numbered name: notes.txt becomes "notes (1).txt".
TEST_F(HttpDownloadTest, ADownloadNeverReplacesAFileNorWritesThroughALink) {
  nginx_.AddFile("notes.txt", "from the device");
  nginx_.AddFile("photo.jpg", "device photo");
  std::ofstream(downloads_ + "/notes.txt") << "mine";
  std::ofstream(dir_ + "/outside.txt") << "untouched";
  // The link leads out of the downloads folder. Opening photo.jpg for writing would follow it and
  // overwrite outside.txt, so a link has to count as a taken name.
  fs::create_symlink(dir_ + "/outside.txt", downloads_ + "/photo.jpg");
  const std::string base = DeviceUrl("/files/");
  OfferAndAccept({Offered("notes.txt", 1, base), Offered("photo.jpg", 1, base)});
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 2));
  EXPECT_EQ(Read(downloads_ + "/notes.txt"), "mine");
  EXPECT_EQ(Read(downloads_ + "/notes (1).txt"), "from the device");
  EXPECT_EQ(Read(dir_ + "/outside.txt"), "untouched");
  EXPECT_TRUE(fs::is_symlink(downloads_ + "/photo.jpg"));
  EXPECT_EQ(Read(downloads_ + "/photo (1).jpg"), "device photo");
}

// A device may send more than it offered: the offered size, or without one
// the "DownloadMaxBytes" ceiling, ends the download.
TEST_F(HttpDownloadTest, ADownloadStopsOnceItPassesItsLimit) {
  // `done` selects the callback to wait for. The file has 2097152 bytes: an offer of exactly that
  // passes, while 2097151 fails on the last byte, so the limit itself is still allowed.
  struct Case {
    const char* what;
    long long offered;
    const char* ceiling;  // "DownloadMaxBytes", or null for the default
    bool done;
  };
  const std::vector<Case> cases = {
      {"offered 10 bytes", 10, nullptr, false},
      {"offered one byte less", (2 << 20) - 1, nullptr, false},
      {"offered its size", 2 << 20, nullptr, true},
      {"no size, over the ceiling", 0, "100000", false},
      {"no size, under the default ceiling", 0, nullptr, true},
  };
  nginx_.AddFile("big.bin", std::string(2 << 20, 'b'));
  // WaitFor counts calls since the start of the test, so each round waits for a running total. The
  // five rounds end with done at 2 and failed at 3.
  int done = 0;
  int failed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.ceiling) {
      KelConfigStore::Instance().Set(KelConfigKeys::kDownloadMaxBytes, c.ceiling);
    } else {
      // The store is shared between rounds, so the setting is written in each of them. Otherwise
      // the 100000 of the fourth round would still apply in the fifth and stop a download that
      // should succeed.
      KelConfigStore::Instance().Set(KelConfigKeys::kDownloadMaxBytes, "");
    }
    OfferAndAccept({Offered("big.bin", 1, DeviceUrl("/files/"), "application/octet-stream",
                            c.offered)});
    if (c.done) {
      ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", ++done));
      EXPECT_EQ(Read(downloads_ + "/big.bin").size(), 2u << 20);
      // Leaves the folder empty for the next round. A file left behind would break the empty
      // listing expected after a failure, and would push the next download to "big (1).bin".
      fs::remove(downloads_ + "/big.bin");
    } else {
      ASSERT_TRUE(host_.WaitFor("OnDownloadStatus(2)", ++failed));
      EXPECT_TRUE(log_.Contains("download stopped, the server sent more than the"));
      EXPECT_TRUE(Listing(downloads_).empty());  // the partial file goes
    }
  }
  // Status 4 marks an abort by the host. Passing the limit is a failure, status 2, and must not be
  // reported as an abort.
  EXPECT_EQ(host_.Count("OnDownloadStatus(4)"), 0);
}

TEST_F(HttpDownloadTest, ARefusedArchiveExtractsNothingAndFailsItsDownload) {
  static_cast<CurlFileUploadExecutor*>(executor_.get())->SetUnzipDelayForTesting(10);
  KelConfigStore::Instance().Set(KelConfigKeys::kUnzipMaxBytes, std::to_string(4 << 20));
  // Three entries of 2 MiB make 6291456 bytes against a limit of 4194304. No single entry is over
  // the limit, so the refusal has to come from their sum.
  ASSERT_EQ(BuildZeros(nginx_.FilesDir() + "/bomb.zip", 3, 2 << 20), "");
  // Shows that the archive itself is tiny, so the download cannot be what runs into a size limit.
  ASSERT_LT(fs::file_size(nginx_.FilesDir() + "/bomb.zip"), 64u * 1024u);
  OfferAndAccept({Offered("bomb.zip", 2, DeviceUrl("/files/"))});
  // A refused archive counts as a failed download, unlike the unreadable one in the error page
  // test, which still ended in "done".
  ASSERT_TRUE(host_.WaitFor("OnDownloadStatus(2)"));
  EXPECT_TRUE(log_.Contains("archive refused: its entries hold 6291456 bytes"));
  EXPECT_TRUE(log_.Contains("unzip failed."));
  EXPECT_TRUE(Listing(downloads_).empty());  // nothing extracted, the archive gone
  EXPECT_EQ(host_.Count("OnDownloadFileDone()"), 0);
}

TEST_F(HttpDownloadTest, AnAbortEndsOnlyTheFileBeingFetched) {
  nginx_.AddFile("one.bin", std::string(64 * 1024, '1'));
  // At the capped rate of 1 MiB/s this file takes about four seconds, long enough for the abort to
  // arrive while it is being fetched.
  nginx_.AddFile("two.bin", std::string(4 << 20, '2'));
  nginx_.AddFile("three.bin", std::string(64 * 1024, '3'));
  // Makes the abort happen once. After two.bin is aborted the "done" count is still 1, so the
  // first progress of three.bin would meet the same condition and abort that file too.
  std::atomic<bool> aborted{false};
  host_.hook = [&](int slot, const std::string&) {
    // The first progress of the second file.
    if (slot == 36 && host_.Count("OnDownloadFileDone()") == 1 && !aborted.exchange(true)) {
      executor_->EndTransferProcess();
    }
  };
  const std::string base = DeviceUrl("/files/");
  OfferAndAccept({Offered("one.bin", 1, base), Offered("two.bin", 1, base),
                  Offered("three.bin", 1, base)});
  // The two are one.bin and three.bin: the queue carries on after the aborted file.
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 2));
  EXPECT_EQ(host_.Texts(37), std::vector<std::string>{"OnDownloadStatus(4)"});
  EXPECT_EQ(Read(downloads_ + "/three.bin").size(), 64u * 1024u);
  EXPECT_FALSE(Exists(downloads_ + "/two.bin"));  // the partial file goes
  // EndTransferProcess tells the device with kEndUpload; kEndDownload is what EndDownloadProcess
  // sends, as the last test shows.
  EXPECT_EQ(peer_.WaitForControl(5000), KelHostSession::kEndUpload);
}

// Four of the six names reduce to a usable last part: escape.txt, kel_absolute.txt, back.txt and
// dir. The names ".." and "" leave nothing usable. No files are added to the server, so what gets
// stored is its error page, which is enough to show where a file lands.
TEST_F(HttpDownloadTest, NamesFromTheDeviceStayInsideTheFolder) {
  const std::string base = DeviceUrl("/files/");
  OfferAndAccept({Offered("../escape.txt", 1, base), Offered("/etc/kel_absolute.txt", 1, base),
                  Offered("sub\\..\\..\\back.txt", 1, base), Offered("..", 1, base),
                  Offered("", 1, base), Offered("dir/", 1, base)});
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 4));
  // A refused name fails its own file and not the queue: "dir/" comes after both refusals and is
  // still among the four done.
  ASSERT_TRUE(host_.WaitFor("OnDownloadStatus(2)", 2));
  EXPECT_EQ(Listing(downloads_),
            (std::vector<std::string>{"back.txt", "dir", "escape.txt", "kel_absolute.txt"}));
  // Lists the parent as well, where a climb of one level would show up.
  EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"downloads", "downloads/back.txt",
                                                     "downloads/dir", "downloads/escape.txt",
                                                     "downloads/kel_absolute.txt"}));
  EXPECT_FALSE(Exists("/etc/kel_absolute.txt"));
  EXPECT_EQ(log_.Count("download refused, the offered name is not a file name"), 2);
}

TEST_F(HttpDownloadTest, TheHostRefusesAndTheDeviceEnds) {
  // The count is passed separately from the list. The host is told 7 although one file is listed,
  // so the report follows the announced count.
  ASSERT_TRUE(peer_.OfferDownloads({Offered("x.bin", 1, DeviceUrl("/files/"))}, 7));
  ASSERT_TRUE(host_.WaitFor("OnDownloadOffer(7)", 1, 5000));
  executor_->RejectDownloadFile();
  EXPECT_EQ(peer_.WaitForDownloadAnswer(5000), 101);
  executor_->EndDownloadProcess();
  EXPECT_EQ(peer_.WaitForControl(5000), KelHostSession::kEndDownload);
  // Here the device ends the transfer, which the host sees as status 3, distinct from a failure
  // (2) and from its own abort (4).
  ASSERT_TRUE(peer_.SendControl(2));
  EXPECT_TRUE(host_.WaitFor("OnDownloadStatus(3)", 1, 5000));
  EXPECT_FALSE(Exists(downloads_ + "/x.bin"));
}

}  // namespace
