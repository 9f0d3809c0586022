// Congestion control and bitrate levels through the service, with the
// controller stand-in recording the calls and a listener playing the
// receiver's congestion-control port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "CastingTestHost.h"
#include "casting/KelCastBitrate.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/message/SdkAvStream.h"
#include "platform/net/SocketBuilder.h"
#include "platform/path/PathUtils.h"
#include "support/TestEnv.h"
#include "support/TestTempDir.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"

using namespace kelcast;

namespace {

class Bitrate : public CastingTestHost {
 protected:
  void SetUp() override {
    CastingTestHost::SetUp();
    ctcpListener_ = SocketBuilder::Listen("127.0.0.1", 0, &ctcpPort_);
    ASSERT_NE(ctcpListener_, INVALID_SOCKET);
  }
  void TearDown() override {
    CastingTestHost::TearDown();
    closesocket(ctcpListener_);
    KelConfigStore::Instance().Set(KelConfigKeys::kHDMode, KelConfigKeys::kHDModeDefault);
  }

  // Casting at 1280 x 720 from the 1920 x 1080 desktop, the receiver at
  // `version`, until the encoder runs at that size.
  void CastAt720(uint8_t version = 70) {
    receiver.SetStartAnswer(1, version,
                            {receiver.Video()->Port(), receiver.Audio()->Port(), ctcpPort_});
    receiver.Video()->SetLongHeader(version >= 63);
    StartCasting(1280, 720);
    for (int i = 0; i < 3000 && Service().VideoEncoder()->FrameWidth() != 1280; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(Service().VideoEncoder()->FrameWidth(), 1280);
    ASSERT_EQ(Service().VideoEncoder()->FrameHeight(), 720);
  }

  uint16_t ctcpPort_ = 0;
  SOCKET ctcpListener_ = INVALID_SOCKET;
};

TEST(CastBitrateFigures, At1280x720) {
  EXPECT_EQ(KelCastBitrate::StartRate(1280, 720), 2700);
  EXPECT_EQ(KelCastBitrate::UpperLimit(1280, 720), 5400);
  EXPECT_EQ(KelCastBitrate::LowerLimit(1280, 720), 675);
  EXPECT_DOUBLE_EQ(KelCastBitrate::FactorFor(2700, 1280, 720), 1.0);
  EXPECT_DOUBLE_EQ(KelCastBitrate::FactorFor(1350, 1280, 720), 0.5);
  EXPECT_EQ(KelCastBitrate::FactorFor(2700, 0, 720), 0.0);
  // Truncated toward zero.
  EXPECT_EQ(KelCastBitrate::StartRate(641, 361), 677);
  EXPECT_EQ(KelCastBitrate::LowerLimit(641, 361), 169);
}

TEST(CastBitrateFigures, DebugLineFormat) {
  const std::string line = KelCastBitrate::DebugLine("started: 1", 1280, 720, 1700000000006LL);
  EXPECT_EQ(line.rfind("Timestamp: ", 0), 0u);
  EXPECT_NE(line.find(".006 ,started: 1 ,EncodeWidth: 1280 ,EncodeHeight: 720\n"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.size(), std::string("Timestamp: 2023-11-14 22:13:20.006 ,started: 1 "
                                     ",EncodeWidth: 1280 ,EncodeHeight: 720\n")
                             .size());
}

// The answer (version 70, HD mode AUTO) connects the controller and tells the
// receiver its port; 3.0 starts adaptation with the figures, 2.0 fixes the
// factor; the controller's proposals become factors.
TEST_F(Bitrate, LevelsAndProposalsAt1280x720) {
  CastAt720();
  CtcpController& controller = CtcpController::GetInstance();
  EXPECT_TRUE(controller.GetIsSupportCtcp());
  EXPECT_EQ(controller.InitPort(), ctcpPort_);
  EXPECT_EQ(controller.InitIp(), "127.0.0.1");
  auto port = std::dynamic_pointer_cast<SDK_AVStream::CtcpPortMessage>(
      receiver.WaitFor(MessageGroup::kAVStream, 12, 3000));
  ASSERT_TRUE(port);
  EXPECT_EQ(port->clientPort, controller.GetCtcpClientPort());
  EXPECT_TRUE(Service().VideoPusher()->CtcpEnabled());

  Service().ChangeBitRate(3.0);
  ASSERT_FALSE(controller.StartRates().empty());
  EXPECT_EQ(controller.StartRates().back(), 2700);
  ASSERT_FALSE(controller.LimitCalls().empty());
  EXPECT_EQ(controller.LimitCalls().back().upper, 5400);
  EXPECT_EQ(controller.LimitCalls().back().lower, 675);
  EXPECT_DOUBLE_EQ(Service().VideoEncoder()->GetBitRate(), 1.0);
  EXPECT_TRUE(Service().VideoPusher()->CtcpEnabled());
  EXPECT_TRUE(controller.Started());

  controller.ProposeBitrate(1350);
  EXPECT_DOUBLE_EQ(Service().VideoEncoder()->GetBitRate(), 0.5);
  controller.ProposeBitrate(2700);
  EXPECT_DOUBLE_EQ(Service().VideoEncoder()->GetBitRate(), 1.0);

  const int stops = controller.StopCount();
  Service().ChangeBitRate(2.0);
  EXPECT_DOUBLE_EQ(Service().VideoEncoder()->GetBitRate(), 2.0);
  EXPECT_FALSE(Service().VideoPusher()->CtcpEnabled());
  EXPECT_EQ(controller.StopCount(), stops + 1);
  EXPECT_FALSE(controller.Started());
  // The stream goes on at the new rate.
  const auto frames = receiver.Video()->GetTotals().frames;
  EXPECT_TRUE(receiver.Video()->WaitForFrames(frames + 5, 10000));
}

TEST_F(Bitrate, WithoutSupportOrAutoTheRateIsFixed) {
  CastAt720(62);
  CtcpController& controller = CtcpController::GetInstance();
  EXPECT_FALSE(controller.GetIsSupportCtcp());
  EXPECT_FALSE(Service().VideoPusher()->CtcpEnabled());
  EXPECT_EQ(controller.ConnectCount(), 0);
  Service().ChangeBitRate(3.0);  // no support: 3.0 is a fixed factor
  EXPECT_DOUBLE_EQ(Service().VideoEncoder()->GetBitRate(), 3.0);
  EXPECT_FALSE(controller.Started());  // and the controller stopped
  Service().EndStream();

  KelConfigStore::Instance().Set(KelConfigKeys::kHDMode, "UHD");
  CastAt720(70);
  EXPECT_TRUE(controller.GetIsSupportCtcp());
  EXPECT_FALSE(Service().VideoPusher()->CtcpEnabled());
  EXPECT_EQ(controller.ConnectCount(), 0);
  EXPECT_EQ(receiver.WaitFor(MessageGroup::kAVStream, 12, 200), nullptr);
}

TEST_F(Bitrate, NothingChangesWithoutAnEncoder) {
  CtcpController& controller = CtcpController::GetInstance();
  Service().ChangeBitRate(2.0);
  EXPECT_EQ(controller.StopCount(), 0);
  // A callback registered by a service that is gone does nothing.
  CastAt720();
  MakeService();
  controller.ProposeBitrate(1000);
  SUCCEED();
}

// With the debug flag every proposal is appended to ctcp.log in the
// application's data directory.
TEST_F(Bitrate, DebugLogInTheApplicationDirectory) {
  const std::string dir = TestTempDir::Make("kelcast_ctcp");
  ASSERT_FALSE(dir.empty());
  TestEnv::Set(KelUtils::kAppPathEnv, dir.c_str());
  KelConfigStore::Instance().Set(KelConfigKeys::kDebugTest, "1");
  CastAt720();
  CtcpController::GetInstance().ProposeBitrate(2700);
  CtcpController::GetInstance().ProposeBitrate(1350);
  KelConfigStore::Instance().Set(KelConfigKeys::kDebugTest, "0");
  TestEnv::Unset(KelUtils::kAppPathEnv);

  const std::string path = std::string(dir) + "/ctcp.log";
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string log = text.str();
  EXPECT_EQ(log.rfind("Timestamp: ", 0), 0u) << log;
  size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, 2u);
  EXPECT_NE(log.find(" ,EncodeWidth: 1280 ,EncodeHeight: 720\n"), std::string::npos);
  TestTempDir::Remove(dir);
}

// The controller's thread proposing while the chains are torn down and
// rebuilt: the callback never touches an encoder being destroyed.
TEST_F(Bitrate, ProposalsRacingReleaseAndRebuild) {
  std::atomic<bool> done{false};
  std::thread controllerThread([&] {
    int rate = 500;
    while (!done.load()) {
      CtcpController::GetInstance().ProposeBitrate(rate);
      rate = rate == 500 ? 2700 : 500;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int cycle = 0; cycle < 2; ++cycle) {
    CastAt720();
    Service().EndStream();
  }
  done.store(true);
  controllerThread.join();
  EXPECT_TRUE(Service().StreamIdle());
}

}  // namespace
