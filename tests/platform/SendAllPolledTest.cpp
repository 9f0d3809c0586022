// The pushers' write path over real sockets on 127.0.0.1: a whole block gets
// through a connect still under way, a stop ends a write the peer never reads,
// and a dead or refused connection is reported instead of waited on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/net/SendAllPolled.h"
#include "platform/net/SocketBuilder.h"

using namespace kelcast;

namespace {

using Clock = std::chrono::steady_clock;

// A non-blocking socket whose connect to `port` has only been started.
SOCKET StartConnect(uint16_t port) {
  SOCKET s = SocketBuilder::CreateTcp();
  if (s == INVALID_SOCKET) return s;
  SocketBuilder::SetNonBlocking(s, true);
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return s;
}

// keepGoing for tests: true until a deadline, so no test can hang.
std::function<bool()> For(std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  return [until] { return Clock::now() < until; };
}

class SendAllPolledTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = SocketBuilder::Listen("127.0.0.1", 0, &port_);
    ASSERT_NE(INVALID_SOCKET, listener_);
  }
  void TearDown() override {
    for (SOCKET s : {client_, peer_, listener_})
      if (s != INVALID_SOCKET) closesocket(s);
  }
  SOCKET listener_ = INVALID_SOCKET;
  SOCKET client_ = INVALID_SOCKET;
  SOCKET peer_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

TEST_F(SendAllPolledTest, DeliversAWholeBlockLargerThanTheSocketBuffers) {
  client_ = StartConnect(port_);
  ASSERT_NE(INVALID_SOCKET, client_);
  std::vector<uint8_t> block(16 << 20);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);

  std::vector<uint8_t> got;
  std::thread reader([&] {
    peer_ = SocketBuilder::AcceptWithin(listener_, 5000);
    if (peer_ == INVALID_SOCKET) return;
    std::vector<uint8_t> chunk(1 << 16);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (got.size() < block.size() && Clock::now() < until) {
      pollfd p{};
      p.fd = peer_;
      p.events = POLLIN;
      if (SocketPoll(&p, 1, 20) <= 0) continue;
      const int n = ::recv(peer_, reinterpret_cast<char*>(chunk.data()), static_cast<int>(chunk.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
  });
  const int sent = SendAllPolled(client_, block.data(), static_cast<int>(block.size()),
                                 For(std::chrono::seconds(20)));
  reader.join();
  EXPECT_EQ(static_cast<int>(block.size()), sent);
  EXPECT_TRUE(got == block);
}

TEST_F(SendAllPolledTest, StopEndsAWriteThePeerNeverReads) {
  client_ = StartConnect(port_);
  ASSERT_NE(INVALID_SOCKET, client_);
  peer_ = SocketBuilder::AcceptWithin(listener_, 5000);
  ASSERT_NE(INVALID_SOCKET, peer_);
  std::vector<uint8_t> block(64 << 20, 0x5A);
  std::atomic<bool> working{true};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    working.store(false);
  });
  const auto deadline = For(std::chrono::seconds(10));
  const int sent = SendAllPolled(client_, block.data(), static_cast<int>(block.size()),
                                 [&] { return working.load() && deadline(); });
  const bool stoppedInTime = deadline();
  stopper.join();
  EXPECT_TRUE(stoppedInTime) << "the write did not see the stop";
  EXPECT_GE(sent, 0);
  EXPECT_LT(sent, static_cast<int>(block.size()));
}

TEST_F(SendAllPolledTest, DeadOrRefusedConnectionsFail) {
  const uint8_t bytes[16] = {};
  // No socket at all.
  EXPECT_EQ(-1, SendAllPolled(INVALID_SOCKET, bytes, 16, For(std::chrono::seconds(5))));

  // Nothing listens: the refused connect is reported, not waited on until stop.
  uint16_t freePort = port_;
  closesocket(listener_);
  listener_ = INVALID_SOCKET;
  client_ = StartConnect(freePort);
  ASSERT_NE(INVALID_SOCKET, client_);
  const auto refusedBy = For(std::chrono::seconds(5));
  EXPECT_GT(0, SendAllPolled(client_, bytes, 16, refusedBy));
  EXPECT_TRUE(refusedBy()) << "waited for the stop instead of failing";
  closesocket(client_);

  // The peer resets the connection: a later write fails.
  listener_ = SocketBuilder::Listen("127.0.0.1", 0, &port_);
  ASSERT_NE(INVALID_SOCKET, listener_);
  client_ = StartConnect(port_);
  peer_ = SocketBuilder::AcceptWithin(listener_, 5000);
  ASSERT_NE(INVALID_SOCKET, peer_);
  linger reset{1, 0};
  ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
  closesocket(peer_);
  peer_ = INVALID_SOCKET;
  const auto failBy = For(std::chrono::seconds(5));
  int result = 0;
  for (int i = 0; i < 100 && result >= 0 && failBy(); ++i) {
    result = SendAllPolled(client_, bytes, 16, failBy);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GT(0, result);
}

// Why a watched send ended: what the pushers tell the host.
TEST_F(SendAllPolledTest, WatchedSendsNameWhyTheyEnded) {
  const uint8_t bytes[16] = {};
  // Refused: nothing listens.
  {
    uint16_t port = 0;
    SOCKET l = SocketBuilder::Listen("127.0.0.1", 0, &port);
    closesocket(l);
    SOCKET s = StartConnect(port);
    ASSERT_NE(INVALID_SOCKET, s);
    EXPECT_EQ(SendAllWatched(s, bytes, 16, For(std::chrono::seconds(5)), 0).end,
              PolledSendEnd::kRefused);
    closesocket(s);
  }
  // Stalled: the peer never reads, and the socket keeps at most a little unsent.
  client_ = StartConnect(port_);
  ASSERT_NE(INVALID_SOCKET, client_);
  SocketBuilder::LimitUnsentBytes(client_, 16 * 1024);
  peer_ = SocketBuilder::AcceptWithin(listener_, 5000);
  ASSERT_NE(INVALID_SOCKET, peer_);
  std::vector<uint8_t> block(64 << 20, 0x5A);
  const auto t0 = Clock::now();
  const PolledSendResult stalled = SendAllWatched(client_, block.data(), static_cast<int>(block.size()),
                                                  For(std::chrono::seconds(20)), 300);
  EXPECT_EQ(stalled.end, PolledSendEnd::kStalled);
  EXPECT_GT(stalled.sent, 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(15));
  // Reset: the peer closes abortively; the next send names it.
  SocketBuilder::SetAbortiveClose(peer_);
  closesocket(peer_);
  peer_ = INVALID_SOCKET;
  EXPECT_EQ(SendAllWatched(client_, bytes, 16, For(std::chrono::seconds(5)), 0).end,
            PolledSendEnd::kReset);
  // Stopped: keepGoing said so.
  EXPECT_EQ(SendAllWatched(client_, bytes, 16, [] { return false; }, 0).end,
            PolledSendEnd::kStopped);
}

}  // namespace
