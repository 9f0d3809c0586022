// Touch back over real sockets: the request, the receiver's answers, the
// heartbeat reaching the receiver's touch port, and touches accepted only
// from there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "CastingTestHost.h"
#include "casting/KelKeybdMouseServer.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkControl.h"
#include "platform/KelPlatform.h"
#include "platform/sim/SimDesktop.h"
#include "support/LogCapture.h"
#include "platform/net/WinSock.h"

using namespace kelcast;

namespace {

// A UDP socket on 127.0.0.1 playing the receiver's touch port (or a stranger).
class UdpPeer {
 public:
  // The address keeps port 0, so the system picks a free port at bind and getsockname reads the
  // choice back; two peers in one test therefore get different ports.
  UdpPeer() {
    fd_ = SocketCreate(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~UdpPeer() { closesocket(fd_); }
  uint16_t Port() const { return port_; }

  // The next datagram within timeoutMs, parsed; its sender in `from`.
  std::shared_ptr<SDK_Message::MessageHeader> Receive(int timeoutMs, sockaddr_in* from) {
    // Polling first bounds the wait, since the receive alone could block. A time-out, a failed
    // receive and an empty datagram all come back as null.
    pollfd p{fd_, POLLIN, 0};
    if (SocketPoll(&p, 1, timeoutMs) != 1) return nullptr;
    uint8_t buffer[2048];
    int n = sizeof *from;
    const int got = SocketReceiveFrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(from), &n);
    if (got <= 0) return nullptr;
    return DifferentProtocol::Parse(buffer, static_cast<size_t>(got));
  }
  void SendTouch(const sockaddr_in& to, uint8_t action, double x, double y) {
    auto touch = std::make_shared<SDK_Control::CoordinateMessage>();
    touch->group = 3;
    touch->command = action;
    touch->valid = 1;
    touch->x = x;
    touch->y = y;
    auto bytes = DifferentProtocol::Serialize(touch, false);
    SocketSendTo(fd_, bytes->Data(), bytes->Size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  SOCKET fd_ = INVALID_SOCKET;
  uint16_t port_ = 0;
};

// The casting host with touch back allowed by the configured version. The store is process-wide,
// so the key is written again on the way out, after the base class has destroyed the service that
// reads it.
class TouchBack : public CastingTestHost {
 protected:
  void SetUp() override {
    CastingTestHost::SetUp();
    KelConfigStore::Instance().Set(KelConfigKeys::kTouchVersion, "13");
  }
  void TearDown() override {
    CastingTestHost::TearDown();
    KelConfigStore::Instance().Set(KelConfigKeys::kTouchVersion, "1");
  }

  // Opens touch back and answers it as the receiver.
  void Answer(int32_t result, int32_t touchPort) {
    // Counted before the request goes out, so the wait at the end is met by this answer and not by
    // a state told earlier in the test.
    const int told = client.Count("OnTouchBackState");
    ASSERT_EQ(Service().OpenTouchBack(), IKelMediaStreamPlayClient::TB_REQUEST_SENT);
    auto request = std::dynamic_pointer_cast<SDK_AVStream::TouchRequestMessage>(
        receiver.WaitFor(MessageGroup::kAVStream, 6, 3000));
    ASSERT_TRUE(request);
    EXPECT_EQ(request->open, 1);
    // The answer has to carry the request's own sequence; one that matches no request is ignored,
    // as the stray answer further down shows.
    auto answer = FromReceiver<SDK_AVStream::TouchbackPortMessage>(106, request->sequence);
    answer->result = result;
    answer->touchPort = touchPort;
    ASSERT_TRUE(receiver.Send(answer));
    ASSERT_TRUE(client.WaitForEvent("OnTouchBackState", told + 1));
  }
  // The host hears the state before the server is started.
  KelKeybdMouseServer* WaitForServer() {
    // Polls for at most 500 x 10 ms = 5 s and returns null if no server appeared, so callers
    // assert on the result.
    for (int i = 0; i < 500 && !Service().TouchServer(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Service().TouchServer();
  }
};

TEST_F(TouchBack, HeartbeatReachesTheReceiverAndOnlyItsTouchesCount) {
  StartCasting();
  UdpPeer touchPort;
  UdpPeer stranger;
  Answer(1, touchPort.Port());
  EXPECT_EQ(client.Last("OnTouchBackState"), "OnTouchBackState(1)");

  sockaddr_in server{};
  // The test does not ask the service for its UDP port: the heartbeat's sender address is where
  // the touches below are sent.
  auto beat = touchPort.Receive(3000, &server);
  ASSERT_TRUE(beat);
  EXPECT_EQ(beat->group, KelKeybdMouseServer::kHeartbeatGroup);
  EXPECT_EQ(beat->command, KelKeybdMouseServer::kHeartbeatCommand);
  ASSERT_TRUE(touchPort.Receive(3000, &server));  // it keeps beating

  SimDesktop& sim = KelPlatform::Sim();
  const size_t before = sim.InjectedInput().size();
  KelKeybdMouseServer* touch = Service().TouchServer();
  ASSERT_NE(touch, nullptr);
  // A valid touch from another port, so the sender is the reason to drop it. The drop counter is
  // waited for before the input check, which would otherwise pass while the datagram was still on
  // its way.
  stranger.SendTouch(server, KelKeybdMouseServer::kTouchDown, 0.5, 0.5);
  for (int i = 0; i < 300 && touch->DatagramsDropped() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(touch->DatagramsDropped(), 1);
  EXPECT_EQ(sim.InjectedInput().size(), before);

  touchPort.SendTouch(server, KelKeybdMouseServer::kTouchDown, 0.5, 0.25);
  for (int i = 0; i < 300 && touch->TouchesInjected() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One touch down gives two input events, a move to the point and then the button press, hence
  // one touch counted but two events added.
  ASSERT_EQ(touch->TouchesInjected(), 1);
  auto input = sim.InjectedInput();
  ASSERT_EQ(input.size(), before + 2);
  EXPECT_EQ(input[before].kind, KelInputEvent::kMouseMove);
  // Touches carry fractions of the screen, not pixels: on a 1920 x 1080 desktop 0.5 x 1920 = 960
  // and 0.25 x 1080 = 270.
  EXPECT_EQ(input[before].x, 960);
  EXPECT_EQ(input[before].y, 270);
  EXPECT_EQ(input[before + 1].kind, KelInputEvent::kMouseButton);
  EXPECT_TRUE(input[before + 1].down);

  // Closing stops the heartbeat; the server lives until Release.
  ASSERT_TRUE(Service().CloseTouchBack());
  auto close = std::dynamic_pointer_cast<SDK_AVStream::TouchRequestMessage>(
      receiver.WaitFor(MessageGroup::kAVStream, 6, 3000));
  ASSERT_TRUE(close);
  EXPECT_EQ(close->open, 0);
  auto answer = FromReceiver<SDK_AVStream::TouchbackPortMessage>(106, close->sequence);
  answer->result = 1;
  ASSERT_TRUE(receiver.Send(answer));
  // The second state of this test, the first having come from opening. An accepted close is told
  // as 0, although the answer's result is 1.
  ASSERT_TRUE(client.WaitForEvent("OnTouchBackState", 2));
  EXPECT_EQ(client.Last("OnTouchBackState"), "OnTouchBackState(0)");
  // The host may hear of the close before the beat has stopped, so this is polled. `touch` must
  // not be used after EndStream, which leaves the service without a server.
  for (int i = 0; i < 300 && touch->Beating(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(touch->Beating());
  Service().EndStream();
  EXPECT_EQ(Service().TouchServer(), nullptr);
}

TEST_F(TouchBack, RefusedOldVersionZeroPortAndStrangeSequence) {
  StartCasting();
  LogCapture log;
  Answer(0, 1234);  // refused: the unchanged state
  EXPECT_EQ(client.Last("OnTouchBackState"), "OnTouchBackState(0)");
  EXPECT_EQ(log.Count("Recv open touch fail", 1), 1);
  EXPECT_EQ(Service().TouchServer(), nullptr);

  // 12 is turned down while 11 below and 13 from SetUp are accepted, so the check is no plain
  // minimum. The change takes effect on the running service, because the key is read when an
  // accepted answer arrives.
  KelConfigStore::Instance().Set(KelConfigKeys::kTouchVersion, "12");
  Answer(1, 1234);  // the state is told, nothing starts
  EXPECT_EQ(client.Last("OnTouchBackState"), "OnTouchBackState(1)");
  // The version is read after the host was told: wait for its verdict.
  for (int i = 0; i < 300 && log.Count("No surport to touch", 1) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.Count("No surport to touch ,because of the protocol version is no surport", 1), 1);
  EXPECT_EQ(Service().TouchServer(), nullptr);

  KelConfigStore::Instance().Set(KelConfigKeys::kTouchVersion, "11");
  Answer(1, 0);  // the server starts, but there is nowhere to beat to
  ASSERT_NE(WaitForServer(), nullptr);
  for (int i = 0; i < 300 && log.Count("Server touch back port zero", 2) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(log.Count("Server touch back port zero, touch back failed", 2), 1);
  EXPECT_FALSE(Service().TouchServer()->Beating());

  const int told = client.Count("OnTouchBackState");
  // The requests so far have been answered, so this sequence matches none. TryParse is called on
  // the test's own thread, so the count can be compared at once.
  auto stray = FromReceiver<SDK_AVStream::TouchbackPortMessage>(106, 12345);
  stray->result = 1;
  Service().TryParse(stray);
  EXPECT_EQ(client.Count("OnTouchBackState"), told);
}

// The cast type 2 marks the request and switches touch handling off.
TEST_F(TouchBack, MirrorTypeTwoMarksTheRequest) {
  StartCasting();
  UdpPeer touchPort;
  Answer(1, touchPort.Port());
  ASSERT_NE(WaitForServer(), nullptr);
  EXPECT_TRUE(Service().TouchServer()->TouchOn());
  Service().CutoverWindowHwnd(0, MIRROR_NO_TOUCH);
  EXPECT_FALSE(Service().TouchServer()->TouchOn());
  // Asking again while touch back is already open still sends a request. It is left unanswered,
  // because the test looks at its header alone.
  ASSERT_EQ(Service().OpenTouchBack(), IKelMediaStreamPlayClient::TB_REQUEST_SENT);
  auto marked = receiver.WaitFor(MessageGroup::kAVStream, 6, 3000);
  ASSERT_TRUE(marked);
  EXPECT_EQ(marked->headerArg0, 2u);
  EXPECT_EQ(marked->headerArg1, 0u);
}

}  // namespace
