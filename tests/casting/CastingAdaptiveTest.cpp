// Adaptive bitrate through the casting service: the receiver emulator names
// its congestion-control port in the start answer, the service connects the
// controller there (HD mode AUTO), the receiver's feedback reaches the
// controller, and a throttled reading brings the encoder's factor down.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CastingTestHost.h"
#include "casting/KelCastBitrate.h"
#include "video/KelMediaVideoEncoder.h"
#include "video/KelMediaVideoPusher.h"

using namespace kelcast;

namespace {

class CastingAdaptive : public CastingTestHost {};

TEST_F(CastingAdaptive, FeedbackSteersTheEncoderDuringACast) {
  ASSERT_TRUE(receiver.OpenCongestionPort());
  StartCasting(640, 360);
  CtcpController& controller = CtcpController::GetInstance();
  ASSERT_TRUE(receiver.CongestionFeedback()->WaitForConnections(1, 5000));
  EXPECT_TRUE(Service().VideoPusher()->CtcpEnabled());

  auto waitFor = [](auto pred, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return pred();
  };
  // The pusher's units come back as arrivals matched to their sends.
  ASSERT_TRUE(waitFor([&] { return controller.CurrentEstimate().arrivals >= 30; }, 15000))
      << controller.GetCtcpLog();
  EXPECT_EQ(0u, controller.CurrentEstimate().unmatched);
  EXPECT_NE(std::string::npos, controller.GetCtcpLog().find(" ,rate: "));

  // A reading far slower than anything the encoder makes: the factor falls
  // below 1. A still desktop needs only a few kbit/s once the key frame is
  // through (a skipped picture is a unit of a dozen bytes behind its header,
  // 5.8 kbit/s at 30 fps), so the reading is held below that.
  constexpr int kReadKbps = 2;
  receiver.Video()->SetReadRateKbps(kReadKbps);
  EXPECT_TRUE(waitFor([&] { return Service().VideoEncoder()->GetBitRate() < 1.0; }, 20000))
      << "read at " << kReadKbps << " kbit/s: " << controller.GetCtcpLog();
  receiver.Video()->SetReadRateKbps(0);
  const double lowest = Service().VideoEncoder()->GetBitRate();
  EXPECT_GE(lowest, KelCastBitrate::FactorFor(KelCastBitrate::LowerLimit(640, 360), 640, 360));
  Service().EndStream();
}

}  // namespace
