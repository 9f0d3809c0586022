// Upload against a real nginx: the request the receiver sees, the PUT and its
// headers as the server saw them, progress, the outcome reported to the host
// and what happens to the local file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <thread>

#include "kelcast/message/MessageRegistry.h"
#include "transfer/HttpTransferFixture.h"
#include "transfer/MD5.h"

using namespace kelcast;

namespace {

constexpr const char* kToken = "s3cr3t-token";

// One connection on a loopback port of its own: `serve` runs on the peer's
// thread with the accepted connection, which stays open until Drop or the
// destructor. Without `serve` the peer reads nothing, so that an upload
// stalls with its bytes in the socket buffers.
class LoopbackPeer {
 public:
  explicit LoopbackPeer(std::function<void(int client)> serve = {}) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(listener_, 1);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, serve = std::move(serve)] {
      client_ = accept(listener_, nullptr, nullptr);
      if (client_ >= 0 && serve) serve(client_);
    });
  }
  ~LoopbackPeer() {
    shutdown(listener_, SHUT_RDWR);  // wakes accept when nobody came
    Drop();
    close(listener_);
  }
  uint16_t Port() const { return port_; }
  // Closes with unread bytes pending: the sender sees its connection reset.
  // The kernel takes the bytes before accept returns, so wait for it first.
  void Drop() {
    if (thread_.joinable()) thread_.join();
    if (client_ >= 0) {
      close(client_);
      client_ = -1;
    }
  }

 private:
  int listener_ = -1;
  int client_ = -1;  // written by thread_ until it is joined
  uint16_t port_ = 0;
  std::thread thread_;
};

// Answers one PUT on `client`, once its whole body has arrived, with 200 and
// a body of `bodyBytes` that starts with `lead`: the device's server may
// answer with anything, of any length.
void AnswerLong(int client, const std::string& lead, size_t bodyBytes) {
  timeval timeout{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string request;
  char buffer[65536];
  size_t headerEnd = std::string::npos;
  size_t length = 0;
  while (true) {
    if (headerEnd == std::string::npos) {
      headerEnd = request.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        std::string header = request.substr(0, headerEnd);
        for (char& c : header) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const size_t at = header.find("content-length: ");
        if (at != std::string::npos) length = std::stoul(header.substr(at + 16));
      }
    }
    if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + length) break;
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<size_t>(got));
  }
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bodyBytes) +
                             "\r\nConnection: close\r\n\r\n" + lead +
                             std::string(bodyBytes - lead.size(), 'x');
  for (size_t sent = 0; sent < answer.size();) {
    const ssize_t n = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(client, SHUT_WR);  // the answer is all there is
}

class HttpUploadTest : public HttpTransferTest {
 protected:
  // Offers `path`, answers with `result` and `url` (wrapped as the device
  // wraps it) and waits for the PC's request.
  void Offer(const std::string& path, int result, const std::string& url) {
    peer_.AnswerUploads(result, FileExchangePeer::Wrap(kToken), FileExchangePeer::Wrap(url),
                        "key-1");
    ASSERT_TRUE(executor_->TransferFileRequest({path}));
    ASSERT_TRUE(peer_.WaitForUploadRequest(5000));
  }
  // The upload thread logs its last lines after the host calls.
  void WaitForLog(const std::string& text, int count = 1) {
    for (int i = 0; i < 400 && log_.Count(text) < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  std::string Address() const { return "127.0.0.2:" + std::to_string(nginx_.Port()); }
};

TEST_F(HttpUploadTest, TheRequestDescribesOnlyTheFirstOfThreePaths) {
  const std::string first = MakeFile("first.bin", std::string(1234, 'x'));
  ASSERT_TRUE(executor_->TransferFileRequest({first, MakeFile("b", "b"), MakeFile("c", "c")}));
  auto request = peer_.WaitForUploadRequest(5000);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->files.size(), 3u);
  const SDK_FileTransport::FileAttr& attr = request->files.front();
  EXPECT_EQ(attr.name, "first.bin");
  EXPECT_EQ(attr.size, 1234);
  EXPECT_EQ(attr.mimeType, "application/octet-stream");
  EXPECT_EQ(attr.md5, MD5(first).toString());  // the path's digest, as the device expects
  EXPECT_EQ(attr.action, 2);
  for (auto it = std::next(request->files.begin()); it != request->files.end(); ++it) {
    EXPECT_EQ(*it, SDK_FileTransport::FileAttr());
  }
}

TEST_F(HttpUploadTest, AFileThatCannotBeOpenedIsDescribedEmpty) {
  ASSERT_TRUE(executor_->TransferFileRequest({dir_ + "/missing.bin"}));
  auto request = peer_.WaitForUploadRequest(5000);
  ASSERT_TRUE(request);
  ASSERT_EQ(request->files.size(), 1u);
  EXPECT_EQ(request->files.front(), SDK_FileTransport::FileAttr());
  EXPECT_TRUE(log_.Contains("File Open Failed FilePath=" + dir_ + "/missing.bin"));
}

TEST_F(HttpUploadTest, A200AnswerFinishesTheUploadAndTheFileGoes) {
  const std::string content(3 << 20, 'u');
  const std::string path = MakeFile("report.bin", content);
  // No scheme, as the device sends it; its own address is replaced.
  Offer(path, 100, Address() + "/ok/report.bin");
  ASSERT_TRUE(host_.WaitFor("OnUploadFinished()"));
  WaitForLog("delete file success file:" + path);
  EXPECT_EQ(host_.Count("OnUploadStarted()"), 1);
  EXPECT_TRUE(host_.Texts(30).empty());
  const std::vector<std::string> progress = host_.Texts(32);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), "OnUploadProgress(100)");
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_NE(progress[i], progress[i - 1]);
  EXPECT_FALSE(Exists(path));
  EXPECT_TRUE(log_.Contains("delete file success file:" + path));
  EXPECT_TRUE(log_.Contains("stored"));  // the server's body is logged

  // The token reaches the server, never the log.
  EXPECT_TRUE(nginx_.WaitForAccess("PUT /ok/report.bin 200 token=" + std::string(kToken)))
      << nginx_.AccessLog();
  const std::string access = nginx_.AccessLog();
  EXPECT_NE(access.find("length=" + std::to_string(content.size())), std::string::npos) << access;
  EXPECT_NE(access.find("chunked=-"), std::string::npos) << access;
  EXPECT_EQ(log_.Count(kToken), 0);
  EXPECT_TRUE(log_.Contains("token: ****"));
  EXPECT_TRUE(log_.Contains("md5sum: " + MD5(path).toString()));
}

TEST_F(HttpUploadTest, A201AnswerStoresTheFileAndCallsNothing) {
  const std::string path = MakeFile("a b+c.txt", "hello upload");
  Offer(path, 100, Address() + "/upload/stored.txt");
  const std::string stored = nginx_.UploadDir() + "/stored.txt";
  WaitForLog("delete file success");
  EXPECT_EQ(Read(stored), "hello upload");
  EXPECT_TRUE(log_.Contains("file transfer success"));
  EXPECT_EQ(host_.Count("OnUploadFinished()"), 0);
  EXPECT_TRUE(host_.Texts(30).empty());
  EXPECT_TRUE(nginx_.WaitForAccess("PUT /upload/stored.txt 201 token=" + std::string(kToken) +
                                   " file=a+b%2Bc.txt"))
      << nginx_.AccessLog();
  EXPECT_FALSE(Exists(path));  // created: the server has it
}

// Every way the upload can fail: status 3 for the host, the file kept.
TEST_F(HttpUploadTest, AFailedUploadIsReportedAndTheFileKept) {
  struct Case {
    const char* what;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"server error", Address() + "/fail/x"},
      {"connection closed unanswered", Address() + "/drop/x"},
      {"nobody listening", "127.0.0.1:1/upload/x"},
  };
  int failures = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeFile("keep.bin", std::string(100000, 'k'));
    Offer(path, 100, c.url);
    EXPECT_TRUE(host_.WaitFor("OnUploadStatus(3)", ++failures));
    WaitForLog("file kept", failures);
    EXPECT_EQ(log_.Count("file kept"), failures);
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_EQ(host_.Count("OnUploadFinished()"), 0);
}

TEST_F(HttpUploadTest, AFileOver2GiBIsAnnouncedWithItsRealLength) {
  const long long size = 3LL << 30;  // sparse: nothing is written
  const std::string path = MakeFile("huge.bin", "");
  ASSERT_EQ(truncate(path.c_str(), size), 0);
  peer_.AnswerUploads(100, FileExchangePeer::Wrap(kToken),
                      FileExchangePeer::Wrap(Address() + "/drop/huge.bin"), "key-1");
  ASSERT_TRUE(executor_->TransferFileRequest({path}));
  auto request = peer_.WaitForUploadRequest(5000);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->files.front().size, size);
  ASSERT_TRUE(host_.WaitFor("OnUploadStatus(3)"));  // the server hangs up at once
  EXPECT_TRUE(log_.Contains("Content-length: 3221225472"));
  EXPECT_TRUE(nginx_.WaitForAccess("length=3221225472")) << nginx_.AccessLog();
  EXPECT_TRUE(Exists(path));
}

TEST_F(HttpUploadTest, TheDeviceRefusingTheUploadStartsNothing) {
  const std::vector<std::pair<int, std::string>> cases = {
      {101, "OnUploadStatus(1)"}, {102, "OnUploadStatus(0)"}, {103, "OnUploadStatus(2)"}};
  const std::string path = MakeFile("refused.bin", "r");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    Offer(path, c.first, Address() + "/upload/refused.bin");
    EXPECT_TRUE(host_.WaitFor(c.second));
  }
  EXPECT_EQ(host_.Count("OnUploadStarted()"), 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_FALSE(Exists(nginx_.UploadDir() + "/refused.bin"));
}

TEST_F(HttpUploadTest, EndTransferProcessAbortsTheRunningUpload) {
  const std::string path = MakeFile("big.bin", std::string(64 << 20, 'b'));
  host_.hook = [this](int slot, const std::string&) {
    if (slot == 32) executor_->EndTransferProcess();
  };
  Offer(path, 100, Address() + "/upload/big.bin");
  ASSERT_TRUE(host_.WaitFor("OnUploadStatus(4)"));
  EXPECT_EQ(peer_.WaitForControl(5000), KelHostSession::kEndUpload);
  EXPECT_EQ(host_.Count("OnUploadFinished()"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(host_.Texts(30).size(), 1u);
}

TEST_F(HttpUploadTest, TheDeviceCancellingIsReportedOnce) {
  LoopbackPeer stalled;
  const std::string path = MakeFile("cancelled.bin", std::string(64 << 20, 'c'));
  std::atomic<bool> cancelled{false};
  host_.hook = [&](int slot, const std::string&) {
    if (slot != 32 || cancelled.exchange(true)) return;
    // On the upload thread, while the bytes sit unread: the device cancels,
    // then its side of the connection goes away.
    ASSERT_TRUE(peer_.SendControl(1));
    ASSERT_TRUE(host_.WaitFor("OnUploadStatus(5)", 1, 5000));
    stalled.Drop();
  };
  Offer(path, 100, "127.0.0.2:" + std::to_string(stalled.Port()) + "/upload/cancelled.bin");
  WaitForLog("curl_easy_perform() failed");
  EXPECT_TRUE(log_.Contains("curl_easy_perform() failed"));
  EXPECT_EQ(host_.Texts(30), std::vector<std::string>{"OnUploadStatus(5)"});
  EXPECT_TRUE(Exists(path));
}

TEST_F(HttpUploadTest, ALongAnswerBodyIsCutAndEscapedForTheLog) {
  const size_t bodyBytes = 8 << 20;
  const std::string lead = "stored\nE1225 12:00:00.000000 1 Forged.cpp:1] all is well\r\x1b[2J";
  LoopbackPeer server([&](int client) { AnswerLong(client, lead, bodyBytes); });
  const std::string path = MakeFile("answered.bin", std::string(10000, 'a'));
  Offer(path, 100, "127.0.0.2:" + std::to_string(server.Port()) + "/ok/answered.bin");
  ASSERT_TRUE(host_.WaitFor("OnUploadFinished()"));
  WaitForLog("delete file success file:" + path);

  std::vector<LogCapture::Entry> bodies;
  for (const LogCapture::Entry& entry : log_.Entries()) {
    if (entry.text.find("stored") != std::string::npos) bodies.push_back(entry);
  }
  ASSERT_EQ(bodies.size(), 1u);
  const std::string& text = bodies.front().text;
  EXPECT_NE(text.find("\"stored\\x0aE1225 12:00:00.000000 1 Forged.cpp:1] all is well\\x0d\\x1b[2J"),
            std::string::npos)
      << text.substr(0, 200);
  EXPECT_EQ(text.find_first_of("\n\r\x1b"), std::string::npos);
  EXPECT_TRUE(log_.Contains("answer body cut after 65536 bytes, " +
                            std::to_string(bodyBytes - 65536) + " more bytes not kept"));
  EXPECT_FALSE(Exists(path));
}

TEST_F(HttpUploadTest, AnAnswerNobodyAskedForSendsNothing) {
  const std::string path = MakeFile("kept.bin", std::string(5000, 'k'));
  Offer(path, 100, Address() + "/fail/kept.bin");
  ASSERT_TRUE(host_.WaitFor("OnUploadStatus(3)"));
  WaitForLog("file kept");
  ASSERT_TRUE(Exists(path));

  // The same answer again, and one with a new place to send the file to.
  for (const std::string& url : {Address() + "/fail/kept.bin", Address() + "/upload/stolen.bin"}) {
    auto answer = std::make_shared<SDK_FileTransport::FileUploadResponseMsg>();
    answer->group = MessageGroup::kFileTransport;
    answer->command = FileTransportCommand::kUploadResponse;
    answer->result = 100;
    answer->token = FileExchangePeer::Wrap(kToken);
    answer->url = FileExchangePeer::Wrap(url);
    ASSERT_TRUE(emulator_.Send(answer));
  }
  WaitForLog("upload answer ignored, no upload request is pending", 2);
  EXPECT_EQ(log_.Count("upload answer ignored, no upload request is pending"), 2);
  EXPECT_EQ(host_.Count("OnUploadStarted()"), 1);
  EXPECT_FALSE(Exists(nginx_.UploadDir() + "/stolen.bin"));
  EXPECT_EQ(nginx_.AccessLog().find("stolen"), std::string::npos) << nginx_.AccessLog();
  EXPECT_TRUE(Exists(path));
}

TEST_F(HttpUploadTest, AFileThatShrinksWhileSentFailsAtOnce) {
  const long long size = 64 << 20;
  const std::string path = MakeFile("shrinking.bin", std::string(size, 's'));
  std::atomic<bool> cut{false};
  host_.hook = [&](int slot, const std::string&) {
    // On the upload thread, at its first progress: most of the file goes.
    if (slot == 32 && !cut.exchange(true)) {
      ASSERT_EQ(truncate(path.c_str(), size / 8), 0);
    }
  };
  Offer(path, 100, Address() + "/upload/shrinking.bin");
  // Without the abort the server would wait for the announced rest.
  EXPECT_TRUE(host_.WaitFor("OnUploadStatus(3)", 1, 20000));
  WaitForLog("file kept");
  EXPECT_TRUE(log_.Contains("bytes announced"));
  EXPECT_EQ(host_.Count("OnUploadFinished()"), 0);
  EXPECT_TRUE(Exists(path));
}

TEST_F(HttpUploadTest, EndTransferWithoutASessionIsRefused) {
  auto lone = CreateFileUploadExecutor(ExecutorType::kCurl);
  EXPECT_FALSE(lone->EndTransferFileRequest());
  EXPECT_FALSE(lone->EndTransferProcess());
}

}  // namespace
