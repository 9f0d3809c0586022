// Adaptive bitrate end to end over real sockets: the receiver emulator
// throttles how fast it reads the video connection and reports arrivals on
// its congestion-control port; the controller must bring the encoder's rate
// under the throttle before latency builds up, and back up once it lifts.
// Directions and limits are checked here; how fast is bench_ctcp's business,
// so every wait below is generous.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "AdaptiveCastRig.h"
#include "congestion/CtcpFeedback.h"
#include "congestion/CtcpRateEstimator.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

TEST(AdaptiveBitrateEndToEnd, ThrottledLinkLowersTheRateAndItRecoversAfter) {
  AdaptiveCastRig rig(true);
  ASSERT_TRUE(rig.Start());

  // Unthrottled, the rate climbs from the start rate.
  ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return rig.Rate() > rig.StartRate(); }, 20000))
      << CtcpController::GetInstance().GetCtcpLog();
  AdaptiveCastRig::WaitUntil([&] { return rig.Rate() == rig.UpperLimit(); }, 15000);
  const int before = rig.Rate();

  const int throttleKbps = AdaptiveCastRig::Kbps(before) / 2;
  const int throttleRate = throttleKbps * 8;
  rig.Throttle(throttleKbps);
  EXPECT_TRUE(AdaptiveCastRig::WaitUntil([&] { return rig.Rate() < throttleRate; }, 10000))
      << "rate " << rig.Rate() << " throttle " << throttleRate << ": "
      << CtcpController::GetInstance().GetCtcpLog();
  // The queue that built up before the decrease drains under the new rate.
  EXPECT_TRUE(AdaptiveCastRig::WaitUntil(
      [&] { return rig.LatencyMs() >= 0 && rig.LatencyMs() < 100 && rig.StalenessMs() < 300; },
      20000))
      << "latency " << rig.LatencyMs() << " ms: " << CtcpController::GetInstance().GetCtcpLog();

  rig.Throttle(0);
  EXPECT_TRUE(AdaptiveCastRig::WaitUntil([&] { return rig.Rate() >= before * 9 / 10; }, 40000))
      << "rate " << rig.Rate() << " before " << before << ": "
      << CtcpController::GetInstance().GetCtcpLog();

  const auto proposals = rig.Proposals();
  const int64_t seconds = rig.SinceStartMs() / 1000;
  EXPECT_LE(static_cast<int64_t>(proposals.size()), seconds + 1);
  for (const auto& p : proposals) {
    EXPECT_GE(p.rate, rig.LowerLimit());
    EXPECT_LE(p.rate, rig.UpperLimit());
  }
  rig.Stop();
}

// The receiver's feedback port speaking nonsense: each bad batch is logged and
// dropped, a stream out of step closes the connection, and nothing crashes.
TEST(AdaptiveBitrateEndToEnd, BadFeedbackIsLoggedAndDropped) {
  LogCapture log;
  CtcpController& ctcp = CtcpController::GetInstance();
  ctcp.Reset();
  CongestionFeedbackSender feedback;
  ASSERT_TRUE(feedback.Listen(0));
  ctcp.InitCtcp(feedback.Port(), "127.0.0.1");
  ASSERT_TRUE(ctcp.TcpConnect());
  ASSERT_TRUE(feedback.WaitForConnections(1, 5000));
  ctcp.StartCtcp(675);
  ctcp.SetCtcpMaxMinBitrate(1350, 168);
  ctcp.SendCtcpData(0, 500, 0);

  std::vector<uint8_t> later = CtcpFeedback::Encode({{0, 1000}});
  later[2] = 9;
  ASSERT_TRUE(feedback.SendRaw(later));
  ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return ctcp.BadFeedback() == 1; }, 5000));
  EXPECT_TRUE(log.Contains("feedback batch of 20 bytes dropped (version 9)"));
  // The stream is still in step: the next good batch counts.
  ASSERT_TRUE(feedback.SendRaw(CtcpFeedback::Encode({{0, 1000}})));
  ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return ctcp.CurrentEstimate().arrivals == 1; }, 5000));

  ASSERT_TRUE(feedback.SendRaw({0x00, 0x01, 0x01, 0x01}));
  ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return ctcp.GetCtcpClientPort() == 0; }, 5000));
  EXPECT_EQ(2, ctcp.BadFeedback());
  EXPECT_TRUE(log.Contains("feedback out of step, closing the connection"));
  // A new connection starts clean.
  ASSERT_TRUE(ctcp.TcpConnect());
  ASSERT_TRUE(feedback.WaitForConnections(2, 5000));
  EXPECT_NE(0, ctcp.GetCtcpClientPort());
  ctcp.Reset();
  feedback.Shutdown();
}

// StopCtcp and TcpConnect from a thread that holds the lock the bitrate
// callback waits for return at once (the casting service calls them under its
// own lock).
TEST(AdaptiveBitrateEndToEnd, StopWhileTheCallbackWaitsForTheCallersLock) {
  CtcpController& ctcp = CtcpController::GetInstance();
  ctcp.Reset();
  CongestionFeedbackSender feedback;
  ASSERT_TRUE(feedback.Listen(0));
  std::mutex serviceLock;
  std::atomic<bool> entered{false};
  std::atomic<int> lastRate{0};
  ctcp.SetCtcpChangeBitrateCallback([&](int rate) {
    entered.store(true);
    std::lock_guard<std::mutex> lock(serviceLock);
    lastRate.store(rate);
  });
  ctcp.InitCtcp(feedback.Port(), "127.0.0.1");
  {
    std::unique_lock<std::mutex> held(serviceLock);
    ASSERT_TRUE(ctcp.TcpConnect());
    // Limits below the start rate: the controller proposes the upper one at once.
    ctcp.StartCtcp(675);
    ctcp.SetCtcpMaxMinBitrate(500, 168);
    ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return entered.load(); }, 5000));
    ctcp.StopCtcp();
    ctcp.TcpConnect();
    ctcp.StopCtcp();
    EXPECT_EQ(0, ctcp.GetCtcpClientPort());
  }
  ASSERT_TRUE(AdaptiveCastRig::WaitUntil([&] { return lastRate.load() == 500; }, 5000));
  ctcp.Reset();
  feedback.Shutdown();
}

}  // namespace
