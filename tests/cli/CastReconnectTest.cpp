// A cast that survives the network, over real sockets: the host side
// (HostCaster) against the receiver emulator, with a TCP proxy in front of
// the control, video and audio ports that stalls or resets them. Each fault
// ends as a user would want: the cast resumes with pictures the receiver
// decodes on a new connection (so it began with a key frame), gives up when
// told to, or reports a broken start at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/KelPlatform.h"
#include "platform/net/SocketBuilder.h"
#include "support/ProcessCounters.h"
#include "support/TcpFaultProxy.h"
#include "tools/cli/HostCaster.h"
#include "tools/cli/SimAnimation.h"
#include "tools/receiver/CastingPeer.h"
#include "tools/receiver/ReceiverEmulator.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStallLimitMs = 1000;

bool Within(int timeoutMs, const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A port that nothing listens on: bound, then closed.
uint16_t DeadPort() {
  uint16_t port = 0;
  SOCKET s = SocketBuilder::Listen("127.0.0.1", 0, &port);
  closesocket(s);
  return port;
}

class CastReconnectTest : public testing::Test {
 protected:
  void SetUp() override {
    KelPlatform::UseSim();
    // Motion, so the stream has a bitrate a stall is felt against.
    animation.Start(1280, 720);
    casting.SetDisplay(640, 360, 40);
    ASSERT_TRUE(casting.Attach());
    ASSERT_TRUE(receiver.Listen());
    caster.SetStallTimeoutMs(kStallLimitMs);
    caster.SetReconnectSeconds(10);
  }
  void TearDown() override {
    caster.Stop();
    animation.Stop();
  }

  // Proxies in front of every port; the cast then goes through them.
  void UseProxies() {
    control = std::make_unique<TcpFaultProxy>(receiver.Port());
    video = std::make_unique<TcpFaultProxy>(casting.VideoPort());
    audio = std::make_unique<TcpFaultProxy>(casting.AudioPort());
    ASSERT_TRUE(control->Start() && video->Start() && audio->Start());
    casting.SetAnnouncedMediaPorts(video->Port(), audio->Port());
  }
  uint16_t ControlPort() const { return control ? control->Port() : receiver.Port(); }

  void StartCast() {
    ASSERT_TRUE(caster.Connect("127.0.0.1", ControlPort()));
    std::string error;
    ASSERT_TRUE(caster.Start(5000, &error)) << error;
    ASSERT_TRUE(receiver.Video()->WaitForFrames(3, 10000));
  }

  // Pictures decoded on a video connection after the first: the resumed
  // stream began with what a fresh decoder needs.
  void ExpectPicturesAgain(int connectionsBefore) {
    ASSERT_TRUE(receiver.Video()->WaitForConnections(connectionsBefore + 1, 10000));
    const uint64_t frames = receiver.Video()->GetTotals().frames;
    EXPECT_TRUE(receiver.Video()->WaitForFrames(frames + 5, 10000));
    EXPECT_FALSE(caster.Ended()) << caster.EndText();
  }

  SimAnimation animation;
  ReceiverEmulator receiver;
  CastingPeer casting{receiver};
  std::unique_ptr<TcpFaultProxy> control, video, audio;
  HostCaster caster;
};

struct Fault {
  const char* name;
  bool resetControl;
  bool resetVideo;
  bool resetAudio;
  int stallVideoMs;  // 0: none; else until the loss is seen, at most this long
};

class CastFaultTest : public CastReconnectTest, public testing::WithParamInterface<Fault> {};

TEST_P(CastFaultTest, TheCastResumesWithPicturesOnANewConnection) {
  const Fault& fault = GetParam();
  UseProxies();
  StartCast();
  const int connections = receiver.Video()->Connections();
  if (fault.stallVideoMs > 0) {
    video->SetStalled(true);
    EXPECT_TRUE(Within(fault.stallVideoMs,
                       [&] { return caster.Reconnecting() || caster.Reconnects() > 0; }));
    video->SetStalled(false);
  }
  if (fault.resetVideo) video->ResetAll();
  if (fault.resetAudio) audio->ResetAll();
  if (fault.resetControl) control->ResetAll();
  ASSERT_TRUE(Within(15000, [&] { return caster.Reconnects() >= 1; })) << caster.EndText();
  ExpectPicturesAgain(connections);
  if (fault.resetControl) {
    EXPECT_GE(control->Accepted(), 2);  // a new session, with a new start request
    EXPECT_GE(casting.Received(6, 2).size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CastFaultTest,
    testing::Values(Fault{"ResetVideo", false, true, false, 0},
                    Fault{"ResetVideoAndAudio", false, true, true, 0},
                    Fault{"ResetAll", true, true, true, 0},
                    Fault{"StallLongerThanTheLimit", false, false, false, 20000}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST_F(CastReconnectTest, AStallShorterThanTheLimitRecoversWithoutARebuild) {
  UseProxies();
  StartCast();
  const int connections = receiver.Video()->Connections();
  video->SetStalled(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(kStallLimitMs / 3));
  video->SetStalled(false);
  const uint64_t frames = receiver.Video()->GetTotals().frames;
  EXPECT_TRUE(receiver.Video()->WaitForFrames(frames + 20, 10000));
  EXPECT_EQ(caster.Reconnects(), 0);
  EXPECT_FALSE(caster.Reconnecting());
  EXPECT_EQ(receiver.Video()->Connections(), connections);
}

TEST_F(CastReconnectTest, MediaPortsNobodyListensOnEndTheCastAfterTheReconnectTime) {
  casting.SetAnnouncedMediaPorts(DeadPort(), DeadPort());
  caster.SetReconnectSeconds(1);
  ASSERT_TRUE(caster.Connect("127.0.0.1", receiver.Port()));
  std::string error;
  ASSERT_TRUE(caster.Start(5000, &error)) << error;
  ASSERT_TRUE(Within(10000, [&] { return caster.Ended(); }));
  EXPECT_EQ(caster.EndedBy(), HostCaster::Ending::kLost);
  EXPECT_EQ(caster.EndText(), "gave up after 1 s");
  EXPECT_EQ(caster.Totals().pushed, 0u);
  EXPECT_EQ(caster.Reconnects(), 0);
}

TEST_F(CastReconnectTest, NoReconnectTimeEndsTheCastAtTheFirstLoss) {
  caster.SetReconnectSeconds(0);
  StartCast();
  receiver.DropMediaConnections();
  ASSERT_TRUE(Within(5000, [&] { return caster.Ended(); }));
  EXPECT_EQ(caster.EndedBy(), HostCaster::Ending::kLost);
  EXPECT_NE(caster.EndText().find("connection (reset)"), std::string::npos) << caster.EndText();
  EXPECT_EQ(caster.Reconnects(), 0);
}

TEST_F(CastReconnectTest, TheReceiverEndingTheCastIsNoLoss) {
  StartCast();
  ASSERT_TRUE(casting.SendRelease());
  ASSERT_TRUE(Within(5000, [&] { return caster.Ended(); }));
  receiver.DropConnection();  // then it goes away: nothing to win back
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(caster.EndedBy(), HostCaster::Ending::kReceiverEnded);
  EXPECT_EQ(caster.Reconnects(), 0);
  EXPECT_FALSE(caster.Reconnecting());
}

// The control connection breaks before the start answer: the caller hears
// of it at once, in words, not after the start time-out.
struct BrokenStart {
  const char* name;
  std::vector<uint8_t> bytes;  // sent before the connection closes; empty: only closed
  const char* words;
};

class BrokenStartTest : public CastReconnectTest, public testing::WithParamInterface<BrokenStart> {};

TEST_P(BrokenStartTest, IsReportedAtOnce) {
  receiver.SetAnswerStart(false);
  casting.SetStartAnswer(1, 70);
  receiver.SetResponder(6, 2, [this](const ReceiverEmulator::Message&) {
    if (!GetParam().bytes.empty()) receiver.SendBytes(GetParam().bytes);
    receiver.DropConnection();
    return std::vector<ReceiverEmulator::Message>{};
  });
  ASSERT_TRUE(caster.Connect("127.0.0.1", receiver.Port()));
  std::string error;
  const auto t0 = Clock::now();
  EXPECT_FALSE(caster.Start(20000, &error));
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(error, GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, BrokenStartTest,
    testing::Values(
        BrokenStart{"Closed", {}, "the receiver closed the control connection before answering"},
        // A frame whose body is no message.
        BrokenStart{"BadFrame", {0, 0, 0, 30, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
                                 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30},
                    "the receiver sent a broken control frame before answering"},
        BrokenStart{"TwoGibibyteLength", {0x80, 0, 0, 0, 1, 2, 3, 4},
                    "the receiver sent a broken control frame before answering"}),
    [](const testing::TestParamInfo<BrokenStart>& info) { return std::string(info.param.name); });

TEST(CastRestartTest, AReceiverRestartedOnTheSamePortGetsPicturesAgain) {
  KelPlatform::UseSim();
  auto receiver = std::make_unique<ReceiverEmulator>();
  auto casting = std::make_unique<CastingPeer>(*receiver);
  casting->SetDisplay(640, 360, 40);
  ASSERT_TRUE(casting->Attach());
  ASSERT_TRUE(receiver->Listen());
  const uint16_t port = receiver->Port();
  HostCaster caster;
  caster.SetReconnectSeconds(10);
  ASSERT_TRUE(caster.Connect("127.0.0.1", port));
  std::string error;
  ASSERT_TRUE(caster.Start(5000, &error)) << error;
  ASSERT_TRUE(receiver->Video()->WaitForFrames(3, 10000));

  receiver->Shutdown();  // every socket goes, as with a receiver killed
  casting->Shutdown();
  casting.reset();
  receiver.reset();
  ASSERT_TRUE(Within(5000, [&] { return caster.Reconnecting(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  receiver = std::make_unique<ReceiverEmulator>();
  casting = std::make_unique<CastingPeer>(*receiver);
  casting->SetDisplay(640, 360, 40);
  ASSERT_TRUE(casting->Attach());
  ASSERT_TRUE(receiver->Listen(port));
  EXPECT_TRUE(receiver->Video()->WaitForFrames(5, 10000));
  EXPECT_TRUE(Within(5000, [&] { return caster.Reconnects() == 1; }));
  EXPECT_FALSE(caster.Ended()) << caster.EndText();
  ASSERT_EQ(caster.ResumeMs().size(), 1u);
  caster.Stop();
  receiver->Shutdown();
  casting->Shutdown();
}

// --- nothing leaks across losses

using ProcessCounters::AllocatedKiB;
using ProcessCounters::Descriptors;
using ProcessCounters::Threads;

TEST_F(CastReconnectTest, FiftyLossesAndResumesLeaveThreadsDescriptorsAndMemoryFlat) {
  StartCast();
  constexpr int kCycles = 50;
  constexpr int kWarmUp = 5;
  int threads = 0, descriptors = 0;
  long memory = 0;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    const int connections = receiver.Video()->Connections();
    receiver.DropMediaConnections();
    ASSERT_TRUE(Within(10000, [&] { return caster.Reconnects() == cycle; })) << "cycle " << cycle;
    ASSERT_TRUE(receiver.Video()->WaitForConnections(connections + 1, 10000));
    ASSERT_TRUE(receiver.Video()->WaitForFrames(receiver.Video()->GetTotals().frames + 2, 10000));
    if (cycle == kWarmUp) {
      threads = Threads();
      descriptors = Descriptors();
      memory = AllocatedKiB();
    }
  }
  EXPECT_FALSE(caster.Ended()) << caster.EndText();
  EXPECT_NEAR(Threads(), threads, 2);
  EXPECT_NEAR(Descriptors(), descriptors, 3);
  // The receiver's records grow a little per unit, and a sample may catch an
  // encoder's buffers in use; a chain kept per cycle would add several MB
  // each, 45 times over.
  EXPECT_LT(AllocatedKiB() - memory, 16 * 1024);
}

}  // namespace
