// The stream receiver over real sockets on 127.0.0.1.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/net/SocketBuilder.h"
#include "receiving/KelMediaVideoReversePusher.h"
#include "support/LogCapture.h"
#include "support/PatternReader.h"
#include "tests/receiving/ReceivingTestSupport.h"

using namespace kelcast;

namespace {

using ChunkQueue = IKelMediaStreamListener<std::shared_ptr<SharedData>>;
using Clock = std::chrono::steady_clock;

class ReversePusherTest : public testing::Test {
 protected:
  void SetUp() override {
    listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
    ASSERT_NE(listener, INVALID_SOCKET);
  }
  void TearDown() override {
    KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(1000);
    if (device != INVALID_SOCKET) closesocket(device);
    closesocket(listener);
  }
  std::unique_ptr<KelMediaVideoReversePusher> Make(uint16_t toPort) {
    return std::make_unique<KelMediaVideoReversePusher>(toPort, sockaddr{}, "127.0.0.1", &client, chunks);
  }
  // Connects a receiver and accepts it on the device side.
  std::unique_ptr<KelMediaVideoReversePusher> Connected() {
    auto r = Make(port);
    EXPECT_TRUE(r->ConnectReverseServer());
    device = SocketBuilder::AcceptWithin(listener, 2000);
    EXPECT_NE(device, INVALID_SOCKET);
    return r;
  }

  RecordingHostClient client{ReadPatternPicture};
  std::shared_ptr<ChunkQueue> chunks = std::make_shared<ChunkQueue>();
  SOCKET listener = INVALID_SOCKET;
  SOCKET device = INVALID_SOCKET;
  uint16_t port = 0;
};

TEST_F(ReversePusherTest, BytesArriveAsChunksInOrderAndTheLocalAddressIsReported) {
  auto r = Connected();
  EXPECT_EQ(client.Count("OnLocalAddress"), 1);
  ASSERT_TRUE(r->Start());
  std::vector<uint8_t> sent(300000);
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<uint8_t>(i * 7);
  std::thread writer([&] { ASSERT_EQ(SocketSend(device, sent.data(), static_cast<int>(sent.size()), 0), int(sent.size())); });
  std::vector<uint8_t> got;
  while (got.size() < sent.size()) {
    std::shared_ptr<SharedData> chunk;
    ASSERT_TRUE(chunks->PopFrame(chunk));
    got.insert(got.end(), chunk->data, chunk->data + chunk->size);
  }
  writer.join();
  EXPECT_EQ(got, sent);
  r->Stop();
}

// More than 12 empty receives end the stream: one OnReverseStreamClosed, and
// the worker stops by itself.
TEST_F(ReversePusherTest, ASilentDeviceEndsTheStreamOnce) {
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(30);
  auto r = Connected();
  ASSERT_TRUE(r->Start());
  ASSERT_TRUE(client.WaitForEvent("OnReverseStreamClosed", 1, 10000));
  for (int i = 0; i < 200 && r->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(r->Running());
  EXPECT_FALSE(r->IsConnected());
  EXPECT_EQ(client.Count("OnReverseStreamClosed"), 1);
  // The device sees the connection go.
  char byte;
  EXPECT_EQ(SocketReceive(device, &byte, 1, 0), 0);
}

// Blocked in recv with a long receive time-out, the worker still stops at
// once: Stop shuts the socket down.
TEST_F(ReversePusherTest, StopWakesAWorkerBlockedInRecv) {
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(60000);
  auto r = Connected();
  ASSERT_TRUE(r->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto start = Clock::now();
  r->Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r->Running());
  EXPECT_EQ(client.Count("OnReverseStreamClosed"), 0);
}

// Blocked pushing into a full decoder queue, the worker stops too; the
// queue is usable again afterwards (an idle decoder must not spin on it).
TEST_F(ReversePusherTest, StopWakesAWorkerBlockedOnAFullDecoderQueue) {
  auto r = Connected();
  ASSERT_TRUE(r->Start());
  std::vector<uint8_t> bytes(1000, 1);
  for (int i = 0; i < 50 && chunks->QueuedFrames() < size_t(kStreamQueueCapacity); ++i) {
    SocketSend(device, bytes.data(), static_cast<int>(bytes.size()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(chunks->QueuedFrames(), size_t(kStreamQueueCapacity));
  r->Stop();
  EXPECT_FALSE(r->Running());
  EXPECT_TRUE(chunks->PushFrame(std::make_shared<SharedData>(bytes.data(), 10)));
  std::shared_ptr<SharedData> again;
  EXPECT_TRUE(chunks->PopFrame(again));
}

// A refused connect fails at once, and a started worker ends the stream at
// once instead of waiting out 13 receive time-outs.
TEST_F(ReversePusherTest, ARefusedConnectFailsAtOnce) {
  KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(60000);
  LogCapture log;
  closesocket(listener);
  listener = SocketBuilder::Listen("127.0.0.1", 0, nullptr);  // keep a valid descriptor for TearDown
  auto r = Make(port);
  const auto start = Clock::now();
  EXPECT_FALSE(r->ConnectReverseServer());
  EXPECT_FALSE(log.Contains("Connect success"));
  EXPECT_EQ(client.Count("OnLocalAddress"), 0);
  ASSERT_TRUE(r->Start());
  ASSERT_TRUE(client.WaitForEvent("OnReverseStreamClosed", 1, 10000));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// A device whose connect never completes (its listener's queue is full, so
// the kernel drops the handshake) does not hold the caller for the connect
// time-out: Release from another thread shuts the connect in progress down.
TEST_F(ReversePusherTest, ReleaseEndsAConnectInProgress) {
  closesocket(listener);
  listener = SocketBuilder::Listen("127.0.0.1", 0, &port, 0);
  ASSERT_NE(listener, INVALID_SOCKET);
  std::vector<SOCKET> queued;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    const SOCKET s = SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("127.0.0.1", port), 200);
    if (s == INVALID_SOCKET) full = true;
    else queued.push_back(s);
  }
  if (!full) {
    for (SOCKET s : queued) closesocket(s);
    GTEST_SKIP() << "the listener's queue never filled";
  }
  auto r = Make(port);
  const auto start = Clock::now();
  std::thread connecting([&] { EXPECT_FALSE(r->ConnectReverseServer()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  r->Release();
  connecting.join();
  EXPECT_LT(Clock::now() - start,
            std::chrono::milliseconds(KelMediaVideoReversePusher::kConnectTimeoutMs - 1000));
  EXPECT_FALSE(r->IsConnected());
  for (SOCKET s : queued) closesocket(s);
}

TEST_F(ReversePusherTest, ResettingToTheSamePortKeepsTheConnection) {
  LogCapture log;
  auto r = Connected();
  r->ResetPort(port);
  EXPECT_EQ(log.Count("the socket is running " + std::to_string(port) + " " + std::to_string(port)), 1);
  EXPECT_TRUE(r->IsConnected());
  // Another port: the old connection is closed and the new one made.
  uint16_t other = 0;
  SOCKET second = SocketBuilder::Listen("127.0.0.1", 0, &other);
  r->ResetPort(other);
  SOCKET accepted = SocketBuilder::AcceptWithin(second, 2000);
  EXPECT_NE(accepted, INVALID_SOCKET);
  EXPECT_TRUE(r->IsConnected());
  EXPECT_EQ(r->Port(), other);
  char byte;
  EXPECT_EQ(SocketReceive(device, &byte, 1, 0), 0);
  closesocket(accepted);
  closesocket(second);
}

TEST_F(ReversePusherTest, StatusCallbackRunsAfterEvery121Receives) {
  auto r = Connected();
  std::atomic<int> calls{0};
  r->tcpStatusCallback = [&] { ++calls; };
  ASSERT_TRUE(r->Start());
  // One byte per receive: the next is sent once the previous chunk is taken.
  auto sendOne = [&] {
    ASSERT_EQ(SocketSend(device, "x", 1, 0), 1);
    std::shared_ptr<SharedData> c;
    ASSERT_TRUE(chunks->PopFrame(c));
    ASSERT_EQ(c->size, 1);
  };
  for (int i = 0; i < 120; ++i) sendOne();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.load(), 0);
  sendOne();
  for (int i = 0; i < 200 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(calls.load(), 1);
  r->Stop();
}

}  // namespace
