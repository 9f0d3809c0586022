// Pusher against a real TCP peer on 127.0.0.1: wire bytes of both headers,
// controller feedback, status callback interval, delayed connect, stop and
// peer close.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "congestion/CtcpController.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"
#include "support/MockPlayClient.h"
#include "video/KelMediaVideoPusher.h"
#include "platform/net/WinSock.h"

using namespace kelcast;

namespace {

// Reads exactly n bytes within timeoutMs; fewer on time-out or close.
std::vector<uint8_t> ReadBytes(SOCKET s, size_t n, int timeoutMs) {
  // May return fewer than n bytes, so callers check the size before they index into the result.
  std::vector<uint8_t> out;
  const int64_t deadline = MediaClock::NowMs() + timeoutMs;
  uint8_t buf[65536];
  while (out.size() < n && MediaClock::NowMs() < deadline) {
    pollfd p{s, POLLIN, 0};
    // Polls in 20 ms slices so that the deadline is checked again on a silent socket. A poll error
    // is retried in the same way until the time is up.
    if (SocketPoll(&p, 1, 20) <= 0) continue;
    // Asks for no more than is still missing, so bytes of a later unit stay in the socket for the
    // next call. The status callback test relies on this when it reads 161 units and then one
    // more.
    const size_t want = std::min(sizeof buf, n - out.size());
    const ssize_t got = SocketReceive(s, buf, want, 0);
    // Zero means the peer closed and a negative value is an error; both end the read with what has
    // arrived.
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

// Each payload byte holds the same fill value, so a header byte that slips into the payload shows
// up in a comparison.
std::shared_ptr<VideoEncodedFrame> Unit(int size, uint32_t stamp, uint8_t fill = 0xAB) {
  std::vector<uint8_t> bytes(static_cast<size_t>(size), fill);
  return std::make_shared<VideoEncodedFrame>(bytes.data(), size, stamp);
}

// Each test plays the receiver itself: it listens, starts a pusher at that port, accepts the
// connection into peer_ and reads the raw bytes. The pusher is a local of the test body, so it is
// destroyed before TearDown closes the sockets and before client_, which it points to, goes away.
class PusherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The controller is a singleton shared by all tests in the process, so data calls left by one
    // test would break the counts of the next.
    CtcpController::GetInstance().Reset();
    // Port 0 lets the system choose a free port, which Listen writes to port_ for MakePusher.
    listener_ = SocketBuilder::Listen("127.0.0.1", 0, &port_);
    ASSERT_NE(INVALID_SOCKET, listener_);
  }
  void TearDown() override {
    if (peer_ != INVALID_SOCKET) closesocket(peer_);
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    CtcpController::GetInstance().Reset();
  }
  std::unique_ptr<KelMediaVideoPusher> MakePusher() {
    // The address carries port 0; the real port goes to the pusher as a separate argument.
    sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
    sockaddr address;
    std::memcpy(&address, &a, sizeof address);
    return std::make_unique<KelMediaVideoPusher>(port_, address, &client_);
  }
  bool Accept(int timeoutMs = 5000) {
    peer_ = SocketBuilder::AcceptWithin(listener_, timeoutMs);
    return peer_ != INVALID_SOCKET;
  }

  ::testing::NiceMock<MockPlayClient> client_;
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

TEST_F(PusherTest, ShortHeaderWithoutControllerSupport) {
  auto pusher = MakePusher();
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(pusher->PushFrame(Unit(1000, 0x01020304)));
  // 1008 is the 8-byte header plus the 1000 payload bytes.
  const std::vector<uint8_t> got = ReadBytes(peer_, 1008, 5000);
  ASSERT_EQ(1008u, got.size());
  const std::vector<uint8_t> header = {
      0x00, 0x00, 0x03, 0xE8,  // payload length 1000
      0x01, 0x02, 0x03, 0x04,  // time stamp
  };
  EXPECT_EQ(header, std::vector<uint8_t>(got.begin(), got.begin() + 8));
  EXPECT_EQ(std::vector<uint8_t>(1000, 0xAB), std::vector<uint8_t>(got.begin() + 8, got.end()));
  EXPECT_TRUE(CtcpController::GetInstance().DataCalls().empty());
}

TEST_F(PusherTest, LongHeaderCountsFromZeroAndFeedsTheController) {
  CtcpController::GetInstance().SetIsSupportCtcp(true);
  auto pusher = MakePusher();
  // Controller support alone selects the 12-byte header; this switch is also needed before data
  // calls are made, as LongHeaderWithoutFeedbackWhenNotEnabled shows.
  pusher->SetCtcpEnabled(true);
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  for (uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(pusher->PushFrame(Unit(1000, 0xA0B0C0D0 + i)));
  const std::vector<uint8_t> got = ReadBytes(peer_, 3 * 1012, 5000);
  ASSERT_EQ(3u * 1012, got.size());
  for (uint8_t i = 0; i < 3; ++i) {
    // Units follow each other without a gap, so unit i starts at i * 1012, for example unit 2 at
    // byte 2024.
    const uint8_t* h = got.data() + i * 1012;
    const std::vector<uint8_t> header = {
        0x00, 0x00, 0x03, 0xE8,                                   // payload length 1000
        0x00, 0x00, 0x00, i,                                      // sequence
        0xA0, 0xB0, 0xC0, static_cast<uint8_t>(0xD0 + i),         // time stamp
    };
    EXPECT_EQ(header, std::vector<uint8_t>(h, h + 12)) << "unit " << int(i);
    EXPECT_EQ(0xAB, h[12]);
    EXPECT_EQ(0xAB, h[1011]);
  }
  const auto calls = CtcpController::GetInstance().DataCalls();
  ASSERT_EQ(3u, calls.size());
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(i, calls[i].sequence);
    // The length given to the controller includes the header: 1000 + 12.
    EXPECT_EQ(1012, calls[i].length);
    EXPECT_EQ(0xA0B0C0D0 + i, calls[i].timeStamp);
  }
}

// The pusher feeds the controller once per unit for the life of a cast: the
// controller counts every call but keeps only the recent ones.
TEST_F(PusherTest, ControllerKeepsACountAndARecentHistoryOfDataCalls) {
  CtcpController& ctcp = CtcpController::GetInstance();
  // Ten calls more than the history holds, so sequences 0 to 9 drop out and the oldest one kept is
  // 10.
  const uint32_t calls = static_cast<uint32_t>(CtcpController::kDataHistory) + 10;
  for (uint32_t i = 0; i < calls; ++i) ctcp.SendCtcpData(i, 100 + static_cast<int>(i), i * 33);
  EXPECT_EQ(calls, ctcp.DataCallCount());
  const auto history = ctcp.DataCalls();
  ASSERT_EQ(CtcpController::kDataHistory, history.size());
  EXPECT_EQ(10u, history.front().sequence);
  EXPECT_EQ(calls - 1, history.back().sequence);
  CtcpController::DataCall last{};
  ASSERT_TRUE(ctcp.LastDataCall(&last));
  EXPECT_EQ(calls - 1, last.sequence);
  EXPECT_EQ(100 + static_cast<int>(calls) - 1, last.length);
  // The log reports the total number of calls, not the size of the history.
  EXPECT_NE(std::string::npos, ctcp.GetCtcpLog().find("sent: " + std::to_string(calls)));
  ctcp.Reset();
  EXPECT_EQ(0u, ctcp.DataCallCount());
  EXPECT_FALSE(ctcp.LastDataCall(&last));
}

TEST_F(PusherTest, LongHeaderWithoutFeedbackWhenNotEnabled) {
  CtcpController::GetInstance().SetIsSupportCtcp(true);
  auto pusher = MakePusher();
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(pusher->PushFrame(Unit(10, 1)));
  // 22 is the 12-byte header plus 10 payload bytes, so the long header is sent even though no data
  // call follows.
  ASSERT_EQ(22u, ReadBytes(peer_, 22, 5000).size());
  EXPECT_TRUE(CtcpController::GetInstance().DataCalls().empty());
}

TEST_F(PusherTest, StatusCallbackAfterEvery81stUnit) {
  auto pusher = MakePusher();
  std::atomic<int> calls{0};
  std::atomic<int> sentWhenCalled{0};
  std::atomic<int> pushed{0};
  pusher->SetTcpStatusCallback([&] {
    ++calls;
    sentWhenCalled = pushed.load();
  });
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  // 161 is one short of 2 * 81, so exactly one callback is due after this loop.
  for (int i = 0; i < 161; ++i) {
    ASSERT_TRUE(pusher->PushFrame(Unit(4, static_cast<uint32_t>(i))));
    ++pushed;
  }
  // Each unit takes 12 bytes here: the short 8-byte header and 4 bytes of payload.
  ASSERT_EQ(161u * 12, ReadBytes(peer_, 161 * 12, 10000).size());
  // All 161 are on the wire; the callback for the 162nd has not come yet.
  Thread::Sleep(50);
  EXPECT_EQ(1, calls.load());
  ASSERT_TRUE(pusher->PushFrame(Unit(4, 161)));
  ASSERT_EQ(12u, ReadBytes(peer_, 12, 5000).size());
  const int64_t deadline = MediaClock::NowMs() + 5000;
  while (calls.load() < 2 && MediaClock::NowMs() < deadline) Thread::Sleep(5);
  EXPECT_EQ(2, calls.load());
  EXPECT_GE(sentWhenCalled.load(), 81);
}

TEST_F(PusherTest, ExtendedScreenConnectsSixSecondsLate) {
  auto pusher = MakePusher();
  pusher->SetExtendScreen(true);
  // Taken before Start so that the whole delay is measured.
  const int64_t started = MediaClock::NowMs();
  ASSERT_TRUE(pusher->Start());
  // The default wait of 5 seconds would run out before the delayed connect.
  ASSERT_TRUE(Accept(10000));
  // Allows 100 ms less than six seconds for timer and clock rounding.
  EXPECT_GE(MediaClock::NowMs() - started, 5900);
}

TEST_F(PusherTest, StopEndsABlockedSendPromptly) {
  auto pusher = MakePusher();
  LogCapture cap;
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  // The peer never reads, so the socket buffers fill and SendAll waits.
  std::thread feeder([&] {
    // Five units of 4 MiB are 20 MiB in all. The loop also ends as soon as PushFrame refuses a
    // unit.
    for (int i = 0; i < 5 && pusher->PushFrame(Unit(4 << 20, 1)); ++i) {
    }
  });
  Thread::Sleep(300);
  const int64_t before = MediaClock::NowMs();
  pusher->Stop();
  EXPECT_LT(MediaClock::NowMs() - before, 2000);
  // The feeder uses the pusher by reference, so it must finish before the test returns and the
  // pusher is destroyed.
  feeder.join();
  EXPECT_EQ(1, cap.Count("VideoPusher thread end", 1));
}

TEST_F(PusherTest, ReceiverCloseEndsTheThread) {
  auto pusher = MakePusher();
  LogCapture cap;
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  closesocket(peer_);
  // Keeps TearDown from closing the same socket twice.
  peer_ = INVALID_SOCKET;
  const int64_t deadline = MediaClock::NowMs() + 10000;
  while (pusher->Running() && MediaClock::NowMs() < deadline) {
    // A first write after the peer has closed can still succeed, so units are fed until one fails.
    // The limit on queued frames keeps this loop from piling up units and lets it return to its
    // deadline check.
    if (pusher->QueuedFrames() < 5) pusher->PushFrame(Unit(1000, 1));
    Thread::Sleep(5);
  }
  EXPECT_FALSE(pusher->Running());
  EXPECT_EQ(1, cap.Count("VideoPusher thread end", 1));
}

TEST_F(PusherTest, NoListenerEndsTheThreadOnTheFirstWrite) {
  closesocket(listener_);  // nothing listens on the port any more
  listener_ = INVALID_SOCKET;
  auto pusher = MakePusher();
  LogCapture cap;
  // Start succeeds even though nobody listens; the failed connection shows only later, when the
  // thread ends.
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(pusher->PushFrame(Unit(100, 1)));
  const int64_t deadline = MediaClock::NowMs() + 5000;
  while (pusher->Running() && MediaClock::NowMs() < deadline) Thread::Sleep(5);
  EXPECT_FALSE(pusher->Running());
  EXPECT_EQ(1, cap.Count("VideoPusher thread end", 1));
}

TEST_F(PusherTest, PausedPusherLeavesUnitsQueued) {
  auto pusher = MakePusher();
  // Set before Start so that the thread has no chance to take the unit first.
  pusher->SetPaused(true);
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(Accept());
  ASSERT_TRUE(pusher->PushFrame(Unit(10, 1)));
  // Waits the full 200 ms for the 18 bytes (8 header, 10 payload) that must not come.
  EXPECT_TRUE(ReadBytes(peer_, 18, 200).empty());
  EXPECT_EQ(1u, pusher->QueuedFrames());
  pusher->SetPaused(false);
  // The unit queued during the pause goes out now, without another push.
  EXPECT_EQ(18u, ReadBytes(peer_, 18, 5000).size());
}

}  // namespace

namespace {

// Release stops the pusher before the encoder; an encoder that then clears the
// pusher's queue (key frame, size change) must still not block on it.
TEST_F(PusherTest, StoppedPusherNeverBlocksTheEncoder) {
  auto pusher = MakePusher();
  pusher->SetPaused(true);  // takes nothing from the queue
  ASSERT_TRUE(pusher->Start());
  pusher->Stop();
  pusher->ClearFrames();
  std::atomic<bool> done{false};
  std::thread encoder([&] {
    // The results are ignored on purpose: what counts is that each call returns, whether or not
    // the unit is accepted.
    for (int i = 0; i < 8; ++i) pusher->PushFrame(Unit(10, 1));
    done = true;
  });
  // Waits on the flag rather than on join, which would hang the test if a push blocked.
  const int64_t deadline = MediaClock::NowMs() + 5000;
  while (!done && MediaClock::NowMs() < deadline) Thread::Sleep(5);
  EXPECT_TRUE(done.load());
  if (!done) pusher->AbortFrames();  // let the thread go so the test can end
  encoder.join();
}

}  // namespace
