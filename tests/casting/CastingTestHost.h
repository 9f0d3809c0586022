// A host for the casting service's tests: the receiver emulator on
// 127.0.0.1 (with its decoding media ports), a reference session connected to
// it, a recording client and the service under test, wired as a host wires
// them (every message of the casting group goes to TryParse).
#pragma once

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "casting/KelMediaStreamPlayService.h"
#include "congestion/CtcpController.h"
#include "host/KelHostSession.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "platform/system/KelConfigSys.h"
#include "support/MockPlayClient.h"
#include "support/RecordingHostClient.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "video/KelCastWindow.h"

namespace kelcast {

class CastingTestHost : public ::testing::Test {
 protected:
  using Message = std::shared_ptr<SDK_Message::MessageHeader>;

  void SetUp() override {
    // The sim's process table and the configuration outlive a test in the
    // same process: an extended-screen mode and program left by one test
    // would count in the next.
    KelPlatform::Sim().Reset();
    KelConfigSys::SetExtendScreen(false, 0);
    CtcpController::GetInstance().Reset();
    castWindow.store(0);
    receiver.SetStartAnswer(1, 70, {0, 0, 0});
    ASSERT_TRUE(receiver.OpenMediaPorts());
    ASSERT_TRUE(receiver.Listen());
    session.RegisterGroupHandler(MessageGroup::kAVStream, [this](const Message& m) {
      std::lock_guard<std::mutex> lock(serviceMutex_);
      if (service_) service_->TryParse(m);
    });
    ASSERT_TRUE(session.Connect("127.0.0.1", receiver.Port()));
    ASSERT_TRUE(receiver.WaitForConnection(5000));
    MakeService();
  }

  void TearDown() override {
    DestroyService();
    session.Disconnect();
    receiver.Shutdown();
    CtcpController::GetInstance().Reset();
  }

  void MakeService() {
    DestroyService();
    auto service = std::make_unique<KelMediaStreamPlayService>(&client, &session);
    std::lock_guard<std::mutex> lock(serviceMutex_);
    service_ = std::move(service);
  }
  void DestroyService() {
    std::unique_ptr<KelMediaStreamPlayService> gone;
    {
      std::lock_guard<std::mutex> lock(serviceMutex_);
      gone = std::move(service_);
    }
    gone.reset();
  }
  KelMediaStreamPlayService& Service() { return *service_; }

  // Start, the receiver's accepting answer and its display size, then
  // StartStream: the stream works.
  void StartCasting(int width = 640, int height = 360) {
    const int ready = client.Count("OnStreamReady");
    const int sized = client.Count("OnDisplaySizeChanged");
    ASSERT_TRUE(Service().Start(false, 1));
    ASSERT_TRUE(client.WaitForEvent("OnStreamReady", ready + 1));
    SendDisplaySize(width, height);
    ASSERT_TRUE(client.WaitForEvent("OnDisplaySizeChanged", sized + 1));
    ASSERT_TRUE(Service().StartStream());
    ASSERT_TRUE(Service().StreamWorking());
  }

  void SendDisplaySize(int width, int height, int fps = 30, uint8_t version = 70) {
    auto size = FromReceiver<SDK_AVStream::DisplaySizeMessage>(105);
    size->version = version;
    size->width = width;
    size->height = height;
    size->keepSending = 1;
    size->desireFps = fps;
    ASSERT_TRUE(receiver.Send(size));
  }

  // A message from the receiver, as the receiver's own.
  template <typename T>
  std::shared_ptr<T> FromReceiver(uint8_t command, uint32_t sequence = 0) {
    auto m = std::make_shared<T>();
    m->group = MessageGroup::kAVStream;
    m->command = command;
    m->sequence = sequence;
    return m;
  }

  ReceiverEmulator receiver;
  KelHostSession session;
  RecordingHostClient client;

 private:
  std::mutex serviceMutex_;
  std::unique_ptr<KelMediaStreamPlayService> service_;
};

}  // namespace kelcast
