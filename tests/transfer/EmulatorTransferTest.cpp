// Downloads from and uploads to the receiver emulator's own HTTP server: the
// offer or request over the control connection, the transfer over libcurl,
// the file made through KelFolder or sent and removed once confirmed, on
// every system (no server of the system's own is needed).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/KelUtf8.h"
#include "frame/config/KelConfigStore.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "support/TestTempDir.h"
#include "tools/receiver/FileExchangePeer.h"
#include "tools/receiver/HttpFileServer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/CurlFileUploadExecutor.h"
#include "transfer/HostRecorder.h"
#include "transfer/MD5.h"

using namespace kelcast;

namespace fs = std::filesystem;
using SDK_FileTransport::FileAttr;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

class EmulatorTransferTest : public testing::Test {
 protected:
  void SetUp() override {
    made_ = TestTempDir::Make("kel-emulator-transfer");
    ASSERT_FALSE(made_.empty());
    root_ = made_;
    served_ = root_ / "served";
    downloads_ = root_ / "downloads";
    fs::create_directory(served_);
    fs::create_directory(downloads_);
    KelConfigStore::Instance().Reset();
    KelPlatform::UseSim();
    KelPlatform::Sim().Reset();
    ASSERT_TRUE(emulator_.Listen());
    ASSERT_TRUE(peer_.OpenHttpServer());
    ASSERT_TRUE(session_.Connect("127.0.0.1", emulator_.Port()));
    ASSERT_TRUE(emulator_.WaitForConnection(5000));
    executor_ = CreateFileUploadExecutor(ExecutorType::kCurl);
    executor_->RegisterControllerAndPlaySession(&host_, &session_);
    // The reports outlive the test's body: the download thread may still
    // call the observer while the fixture goes.
    static_cast<CurlFileUploadExecutor*>(executor_.get())
        ->SetReportObserver([reports = reports_](const TransferReport& report) {
          std::lock_guard<std::mutex> lock(reports->mutex);
          reports->list.push_back(report);
          reports->changed.notify_all();
        });
    session_.RegisterGroupHandler(MessageGroup::kFileTransport,
                                  [executor = executor_.get()](const ReceiverEmulator::Message& m) {
                                    executor->TryParse(m);
                                  });
  }
  void TearDown() override {
    // The session's thread calls into the executor: it stops first.
    session_.Disconnect();
    executor_.reset();
    emulator_.Shutdown();
    KelConfigStore::Instance().Reset();
    TestTempDir::Remove(made_);
  }

  // A file the emulator serves, described for its offer.
  FileAttr Serve(const std::string& name, const std::string& content) {
    const std::string path = served_.u8string() + "/" + name;
    Put(fs::u8path(path), content);
    FileAttr attr;
    EXPECT_TRUE(peer_.ServeDownload(path, 1, &attr)) << path;
    return attr;
  }
  // Offers `files` and accepts them into the downloads folder.
  void OfferAndAccept(const std::list<FileAttr>& files) {
    const std::string offered = "OnDownloadOffer(" + std::to_string(files.size()) + ")";
    ASSERT_TRUE(peer_.OfferDownloads(files, static_cast<int>(files.size())));
    ASSERT_TRUE(host_.WaitFor(offered, 1, 5000));
    executor_->StartDownloadFile(downloads_.u8string());
    ASSERT_EQ(peer_.WaitForDownloadAnswer(5000), 100);
  }

  // The report follows the host's last call.
  bool WaitForReport() {
    std::unique_lock<std::mutex> lock(reports_->mutex);
    return reports_->changed.wait_for(lock, std::chrono::seconds(20),
                                      [&] { return !reports_->list.empty(); });
  }

  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<TransferReport> list;  // guarded by mutex
  };
  std::shared_ptr<Reports> reports_ = std::make_shared<Reports>();
  std::string made_;
  fs::path root_;
  fs::path served_;
  fs::path downloads_;
  HostRecorder host_;
  ReceiverEmulator emulator_;
  FileExchangePeer peer_{emulator_};
  KelHostSession session_;
  std::unique_ptr<IFileUploadExecutor> executor_;
};

TEST_F(EmulatorTransferTest, AFileArrivesUnderANewNameAndNothingIsWrittenThrough) {
  Put(downloads_ / "notes.txt", "mine");
  Put(root_ / "outside.txt", "untouched");
  // A hard link where the C++ library makes no symbolic ones (on Windows).
  std::error_code noSymbolicLink;
  fs::create_symlink(root_ / "outside.txt", downloads_ / "photo.jpg", noSymbolicLink);
  if (noSymbolicLink) fs::create_hard_link(root_ / "outside.txt", downloads_ / "photo.jpg");
  const std::string photo(300 * 1024, 'p');

  OfferAndAccept({Serve("notes.txt", "from the device"), Serve("photo.jpg", photo)});
  ASSERT_TRUE(host_.WaitFor("OnDownloadFileDone()", 2));
  EXPECT_EQ(Read(downloads_ / "notes.txt"), "mine");
  EXPECT_EQ(Read(downloads_ / "notes (1).txt"), "from the device");
  EXPECT_EQ(Read(root_ / "outside.txt"), "untouched");
  EXPECT_TRUE(Read(downloads_ / "photo (1).jpg") == photo);
  ASSERT_TRUE(peer_.Http()->WaitForDownloads(2, 5000));
  for (const HttpFileServer::Download& served : peer_.Http()->Downloads()) {
    EXPECT_EQ(served.status, 200) << served.target;
  }
}

// More bytes than the offer announced end the fetch, and the file made for
// it is removed again.
TEST_F(EmulatorTransferTest, AFetchOverItsOfferedSizeLeavesNoFile) {
  FileAttr attr = Serve("big.bin", std::string(64 * 1024, 'b'));
  attr.size = 1000;
  OfferAndAccept({attr});
  ASSERT_TRUE(host_.WaitFor("OnDownloadStatus(2)"));
  EXPECT_EQ(host_.Count("OnDownloadFileDone()"), 0);
  EXPECT_TRUE(fs::is_empty(downloads_));
}

// A name outside the ANSI code page (Windows' narrow calls) is stored,
// measured and opened through the shell under its own name.
TEST_F(EmulatorTransferTest, ANameBeyondTheCodePageIsStoredMeasuredAndOpened) {
  const std::string name = "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x8e\xa5.txt";
  Put(served_ / "cv.txt", "curriculum");
  peer_.Http()->AddDownload("/files/" + name, served_.u8string() + "/cv.txt", "cafe");
  FileAttr attr;
  attr.name = name;
  attr.size = 10;
  attr.url = "http://127.0.0.1:" + std::to_string(peer_.Http()->Port()) + "/files/offer";
  attr.action = 3;  // open once fetched
  attr.md5 = "cafe";
  attr.mimeType = "text/plain";
  OfferAndAccept({attr});
  ASSERT_TRUE(WaitForReport());

  const std::string stored = downloads_.u8string() + "/" + name;
  EXPECT_EQ(Read(fs::u8path(stored)), "curriculum");
  {
    std::lock_guard<std::mutex> lock(reports_->mutex);
    ASSERT_EQ(reports_->list.size(), 1u);
    EXPECT_EQ(reports_->list[0].file, stored);
    EXPECT_EQ(reports_->list[0].bytes, 10);
  }
  const std::vector<SimShellLaunch> launches = KelPlatform::Sim().ShellLaunches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(launches[0].file == KelUtf8::ToWide(stored));
}

// The upload goes to the target the receiver handed out, under its own
// name; once the receiver confirmed it the local file is removed.
TEST_F(EmulatorTransferTest, AnUploadIsConfirmedAndItsFileRemoved) {
  const std::string name = "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x8e\xa5.bin";
  const std::string content(200 * 1024, 'u');
  const std::string path = served_.u8string() + "/" + name;
  Put(fs::u8path(path), content);
  peer_.AcceptUploadsOverHttp();
  ASSERT_TRUE(executor_->TransferFileRequest({path}));
  ASSERT_TRUE(host_.WaitFor("OnUploadFinished()"));
  ASSERT_TRUE(peer_.Http()->WaitForUploads(1, 5000));

  const HttpFileServer::Upload upload = peer_.Http()->Uploads().front();
  EXPECT_EQ(upload.status, 200);
  EXPECT_EQ(upload.bytes, content.size());
  EXPECT_EQ(upload.contentMd5, MD5(content).toString());
  EXPECT_EQ(upload.fileName, name);
  ASSERT_TRUE(WaitForReport());
  EXPECT_FALSE(fs::exists(fs::u8path(path)));
}

}  // namespace
