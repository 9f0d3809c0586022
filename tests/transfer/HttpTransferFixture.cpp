/*
 * Builds the chain the transfer tests run on and takes it down in an order that respects its
 * threads. Messages from the emulator reach session_, whose handler for the file group passes them
 * to executor_; the executor reports to host_ and talks HTTP to nginx_.
 */
#include "transfer/HttpTransferFixture.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "frame/config/KelConfigStore.h"
#include "kelcast/message/MessageRegistry.h"

using namespace kelcast;

namespace fs = std::filesystem;

void HttpTransferTest::SetUp() {
  if (!HttpTestServer::Available()) GTEST_SKIP() << "nginx is not installed";
  ASSERT_TRUE(nginx_.Start()) << nginx_.Error();
  char pattern[] = "/tmp/kel_transfer_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  KelConfigStore::Instance().Set(KelConfigKeys::kServerIP, "127.0.0.1");

  ASSERT_TRUE(emulator_.Listen());
  ASSERT_TRUE(session_.Connect("127.0.0.1", emulator_.Port()));
  ASSERT_TRUE(emulator_.WaitForConnection(5000));
  executor_ = CreateFileUploadExecutor(ExecutorType::kCurl);
  executor_->RegisterControllerAndPlaySession(&host_, &session_);
  // The handler holds a bare pointer, so executor_ must outlive the session's connection.
  session_.RegisterGroupHandler(MessageGroup::kFileTransport,
                                [executor = executor_.get()](
                                    const std::shared_ptr<SDK_Message::MessageHeader>& message) {
                                  executor->TryParse(message);
                                });
}

void HttpTransferTest::TearDown() {
  // The session's thread calls into the executor: it stops first.
  session_.Disconnect();
  executor_.reset();
  emulator_.Shutdown();
  // The store is shared by the whole process; without the reset the server address would carry
  // over into later tests.
  KelConfigStore::Instance().Reset();
  // TearDown also runs after a skipped or failed SetUp, when dir_ may still be empty.
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::string HttpTransferTest::MakeFile(const std::string& name, const std::string& content) {
  const std::string path = dir_ + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string HttpTransferTest::DeviceUrl(const std::string& path) const {
  return "http://127.0.0.2:" + std::to_string(nginx_.Port()) + path;
}

std::string HttpTransferTest::Read(const std::string& path) {
  // A missing file reads as an empty string, not as an error.
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool HttpTransferTest::Exists(const std::string& path) { return fs::exists(path); }
