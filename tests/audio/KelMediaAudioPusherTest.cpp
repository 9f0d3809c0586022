/*
 * Checks the audio pusher against a plain TCP socket held by the test: the bytes it writes, its
 * pause behaviour, and how its thread ends when the peer closes, refuses or stops reading. The
 * fixture listens first, because the pusher is built with the port the system picked. A test then
 * starts the pusher, accepts its connection as the peer, pushes frames and reads the wire or
 * watches the queue and the running flag.
 */
#include "audio/KelMediaAudioPusher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "AudioTestSinks.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"
#include "support/LogCapture.h"

using namespace kelcast;

namespace {

// Fills the whole payload with one byte value, so a shifted or cut payload shows up when the bytes
// are compared.
std::shared_ptr<KelMediaFrame> Frame(int bytes, uint32_t stamp, uint8_t fill) {
  auto f = std::make_shared<KelMediaFrame>(bytes);
  std::memset(f->data, fill, static_cast<size_t>(bytes));
  f->length = bytes;
  f->timeStamp = stamp;
  return f;
}

// Copies the bytes instead of casting, which keeps clear of aliasing rules; both structures have
// the same size. The port stays 0 here because the pusher gets the real one as a separate
// argument.
sockaddr Loopback() {
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  sockaddr out{};
  std::memcpy(&out, &a, sizeof a);
  return out;
}

// Reads until `n` bytes arrived or `timeoutMs` passed.
std::vector<uint8_t> ReadBytes(SOCKET s, size_t n, int timeoutMs) {
  std::vector<uint8_t> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buf[4096];
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    FdSet set;
    set.SetRead(s);
    // Short waits bring the loop back to the deadline check at least every 20 ms or so while
    // nothing arrives.
    if (set.SelectMilliSeconds(20) <= 0) continue;
    // Never asks for more than is still missing, so bytes of a later message stay in the socket
    // for the next call.
    const ssize_t r = SocketReceive(s, buf, std::min(sizeof buf, n - got.size()), 0);
    // A closed or failed connection ends the read early; callers see that as a short result.
    if (r <= 0) break;
    got.insert(got.end(), buf, buf + r);
  }
  return got;
}

class PusherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
    ASSERT_NE(listener, INVALID_SOCKET);
    pusher = std::make_unique<KelMediaAudioPusher>(port, Loopback());
  }
  void TearDown() override {
    // The pusher goes first, while the sockets it is connected to still exist.
    pusher.reset();
    if (peer != INVALID_SOCKET) closesocket(peer);
    closesocket(listener);
  }
  void Accept() {
    peer = SocketBuilder::AcceptWithin(listener, 3000);
    ASSERT_NE(peer, INVALID_SOCKET);
  }

  SOCKET listener = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;
  uint16_t port = 0;
  std::unique_ptr<KelMediaAudioPusher> pusher;
};

TEST_F(PusherFixture, WritesTheShortHeaderThenTheRawFrame) {
  LogCapture cap;
  ASSERT_TRUE(pusher->Start());
  Accept();
  ASSERT_TRUE(pusher->PushFrame(Frame(300, 0x01020304, 0xAB)));
  ASSERT_TRUE(pusher->PushFrame(Frame(1, 0xFFFFFFFE, 0xCD)));
  const auto got = ReadBytes(peer, 8 + 300 + 8 + 1, 3000);
  ASSERT_EQ(got.size(), 317u);
  const std::vector<uint8_t> header = {
      0x00, 0x00, 0x01, 0x2C,  // payload length 300, big-endian
      0x01, 0x02, 0x03, 0x04,  // time stamp, big-endian
  };
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 8), header);
  for (int i = 8; i < 308; ++i) ASSERT_EQ(got[i], 0xAB) << i;
  const std::vector<uint8_t> second = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE, 0xCD};
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 308, got.end()), second);
  pusher->Stop();
  EXPECT_EQ(cap.Count("AudioPusher thread start", 1), 1);
  EXPECT_EQ(cap.Count("Init audio pusher successfully, port:" + std::to_string(port), 1), 1);
  EXPECT_EQ(cap.Count("AudioPusher thread end", 1), 1);
}

TEST_F(PusherFixture, PausedPusherDrainsOneFramePer50msWithoutSending) {
  LogCapture cap;
  pusher->Pause();
  EXPECT_EQ(cap.Count("KelMediaAudioPusher::Pause: Pause", 1), 1);
  ASSERT_TRUE(pusher->Start());
  Accept();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pusher->PushFrame(Frame(100, i, 1)));
  ASSERT_TRUE(WaitUntil([&] { return pusher->QueuedFrames() == 0; }, 3000));
  // Four frames, the last three each taken after a 50 ms pause.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(140));
  EXPECT_TRUE(ReadBytes(peer, 1, 100).empty());

  pusher->Resume();
  EXPECT_EQ(cap.Count("Resume", 1), 1);
  Thread::Sleep(60);  // the frame in hand when resuming may still be dropped
  ASSERT_TRUE(pusher->PushFrame(Frame(10, 77, 2)));
  const auto got = ReadBytes(peer, 18, 3000);
  ASSERT_EQ(got.size(), 18u);
  // Byte 7 is the lowest byte of the big-endian stamp, so 77 shows this is the new frame and not
  // one of the four drained ones.
  EXPECT_EQ(got[7], 77);
}

TEST_F(PusherFixture, PeerCloseEndsTheThread) {
  LogCapture cap;
  ASSERT_TRUE(pusher->Start());
  Accept();
  closesocket(peer);
  peer = INVALID_SOCKET;
  // The first writes may still land in the socket buffer; a reset follows.
  ASSERT_TRUE(WaitUntil([&] {
    // Pushes only while there is room: a push into a full queue waits, which would hold up this
    // predicate and its timeout.
    if (pusher->QueuedFrames() < 4) pusher->PushFrame(Frame(1000, 1, 3));
    return !pusher->Running();
  }, 5000));
  EXPECT_EQ(cap.Count("AudioPusher thread end", 1), 1);
}

TEST_F(PusherFixture, RefusedConnectEndsTheThread) {
  closesocket(listener);
  listener = SocketBuilder::Listen("127.0.0.1", 0, nullptr);  // keep TearDown simple
  // The pusher still has the port from SetUp, whose listener was closed above, so its connect is
  // refused.
  ASSERT_TRUE(pusher->Start());
  ASSERT_TRUE(pusher->PushFrame(Frame(10, 1, 1)));
  ASSERT_TRUE(WaitUntil([&] { return !pusher->Running(); }, 3000));
}

TEST_F(PusherFixture, StopsPromptlyOnAPeerThatDoesNotRead) {
  ASSERT_TRUE(pusher->Start());
  Accept();
  // Enough to fill both socket buffers, so writes stall.
  std::thread feeder([&] {
    // Up to 400 frames of 60000 bytes are 24 MB. They come from their own thread because PushFrame
    // blocks once the queue is full.
    for (int i = 0; i < 400 && pusher->PushFrame(Frame(60000, i, 4)); ++i) {
    }
  });
  Thread::Sleep(300);
  const auto t0 = std::chrono::steady_clock::now();
  pusher->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  feeder.join();  // the stopped queue refuses the rest
}

}  // namespace
