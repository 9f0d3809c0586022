#include "transfer/HttpTransferFixture.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "frame/config/KelConfigStore.h"
#include "kelcast/message/MessageRegistry.h"

using namespace kelcast;

namespace fs = std::filesystem;

HostRecorder::HostRecorder() {
  SetObserver([this](int slot, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.emplace_back(slot, text);
    }
    changed_.notify_all();
    if (hook) hook(slot, text);
  });
}

bool HostRecorder::WaitFor(const std::string& text, int count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    int seen = 0;
    for (const auto& call : calls_) seen += call.second == text ? 1 : 0;
    return seen >= count;
  });
}

int HostRecorder::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int seen = 0;
  for (const auto& call : calls_) seen += call.second == text ? 1 : 0;
  return seen;
}

std::vector<std::string> HostRecorder::Texts(int slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  for (const auto& call : calls_) {
    if (call.first == slot) texts.push_back(call.second);
  }
  return texts;
}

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
  KelConfigStore::Instance().Reset();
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
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

bool HttpTransferTest::Exists(const std::string& path) { return fs::exists(path); }
