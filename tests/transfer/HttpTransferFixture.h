// What the upload and download tests share: a real nginx, the receiver
// emulator with its file-exchange peer, the reference host session over TCP
// routing group 20 to the executor, and a host that records every callback.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/KelHostSession.h"
#include "support/LogCapture.h"
#include "transfer/HostRecorder.h"
#include "tools/receiver/FileExchangePeer.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "transfer/CurlFileUploadExecutor.h"
#include "transfer/HttpTestServer.h"

namespace kelcast {

class HttpTransferTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file in the test's own folder.
  std::string MakeFile(const std::string& name, const std::string& content);
  // "http://127.0.0.2:PORT/..." : the device names its own address, which
  // the configured server address (127.0.0.1, where nginx listens) replaces.
  std::string DeviceUrl(const std::string& path) const;
  static std::string Read(const std::string& path);
  static bool Exists(const std::string& path);

  std::string dir_;  // the test's folder
  HttpTestServer nginx_;
  HostRecorder host_;
  LogCapture log_;
  ReceiverEmulator emulator_;
  FileExchangePeer peer_{emulator_};
  KelHostSession session_;
  std::unique_ptr<IFileUploadExecutor> executor_;
};

}  // namespace kelcast
