// Downloads from the receiver emulator's own HTTP server: the offer over the
// control connection, the fetch over libcurl and the file made through
// KelFolder, on every system (no server of the system's own is needed).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <string>

#include "frame/config/KelConfigStore.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "support/TestTempDir.h"
#include "tools/receiver/FileExchangePeer.h"
#include "tools/receiver/HttpFileServer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/CurlFileUploadExecutor.h"
#include "transfer/HostRecorder.h"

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

class EmulatorDownloadTest : public testing::Test {
 protected:
  void SetUp() override {
    made_ = TestTempDir::Make("kel-emulator-download");
    ASSERT_FALSE(made_.empty());
    root_ = made_;
    served_ = root_ / "served";
    downloads_ = root_ / "downloads";
    fs::create_directory(served_);
    fs::create_directory(downloads_);
    KelConfigStore::Instance().Reset();
    ASSERT_TRUE(emulator_.Listen());
    ASSERT_TRUE(peer_.OpenHttpServer());
    ASSERT_TRUE(session_.Connect("127.0.0.1", emulator_.Port()));
    ASSERT_TRUE(emulator_.WaitForConnection(5000));
    executor_ = CreateFileUploadExecutor(ExecutorType::kCurl);
    executor_->RegisterControllerAndPlaySession(&host_, &session_);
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

TEST_F(EmulatorDownloadTest, AFileArrivesUnderANewNameAndNothingIsWrittenThrough) {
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
TEST_F(EmulatorDownloadTest, AFetchOverItsOfferedSizeLeavesNoFile) {
  FileAttr attr = Serve("big.bin", std::string(64 * 1024, 'b'));
  attr.size = 1000;
  OfferAndAccept({attr});
  ASSERT_TRUE(host_.WaitFor("OnDownloadStatus(2)"));
  EXPECT_EQ(host_.Count("OnDownloadFileDone()"), 0);
  EXPECT_TRUE(fs::is_empty(downloads_));
}

}  // namespace
