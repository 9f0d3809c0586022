// The touch-back server on its own: heartbeats to the receiver's port, and
// touches from there (only) into the platform's input injection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "casting/KelKeybdMouseServer.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/SdkControl.h"
#include "platform/KelPlatform.h"
#include "platform/display/DisplaySetting.h"
#include "platform/net/WinSock.h"
#include "platform/sim/SimDesktop.h"

using namespace kelcast;

namespace {

// The caller owns the returned socket and closes it. The system picks the port, which is read back
// into `port` after the bind.
SOCKET BoundUdp(uint16_t* port) {
  SOCKET fd = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  *port = ntohs(a.sin_port);
  return fd;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

void SendTouch(SOCKET fd, uint16_t to, uint8_t action, double x, double y) {
  auto touch = std::make_shared<SDK_Control::CoordinateMessage>();
  touch->group = 3;
  touch->command = action;
  touch->x = x;
  touch->y = y;
  auto bytes = DifferentProtocol::Serialize(touch, false);
  const sockaddr_in a = Loopback(to);
  ::sendto(fd, reinterpret_cast<const char*>(bytes->Data()), static_cast<int>(bytes->Size()), 0,
           reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

template <typename Pred>
bool WaitUntil(Pred pred) {
  // The server works on its own thread, so its counters are polled for up to 300 x 10 ms = 3 s;
  // the call after the loop catches a change during the final sleep.
  for (int i = 0; i < 300; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

// Start fails without an open socket, and also while the server already runs. OpenSocket returns
// the bound port, so 0 means it got none.
TEST(KeybdMouseServer, NeedsItsSocketToStart) {
  KelKeybdMouseServer server;
  EXPECT_FALSE(server.Start());
  ASSERT_NE(server.Udp().OpenSocket(nullptr, 0), 0);
  EXPECT_TRUE(server.Start());
  EXPECT_FALSE(server.Start());
  server.Stop();
}

TEST(KeybdMouseServer, TouchesFromTheReceiverOnlyWhileTouchIsOn) {
  uint16_t receiverPort = 0;
  const SOCKET receiver = BoundUdp(&receiverPort);
  KelKeybdMouseServer server;
  const uint16_t serverPort = server.Udp().OpenSocket(nullptr, 0);
  ASSERT_NE(serverPort, 0);
  ASSERT_TRUE(server.Start());

  // Before any heartbeat nobody is the receiver.
  SendTouch(receiver, serverPort, KelTouchDatagram::kTouchDown, 0.5, 0.5);
  EXPECT_TRUE(WaitUntil([&] { return server.DatagramsDropped() == 1; }));

  // This address is both where the heartbeats go and whose touches are accepted from now on.
  server.StartUdpBeat(Loopback(receiverPort));
  pollfd p{};
  p.fd = receiver;
  p.events = POLLIN;
  ASSERT_EQ(SocketPoll(&p, 1, 3000), 1);
  // The datagram can arrive before the sender has counted it, so the counter is waited for too.
  EXPECT_TRUE(WaitUntil([&] { return server.HeartbeatsSent() >= 1; }));

  SimDesktop& sim = KelPlatform::Sim();
  const size_t before = sim.InjectedInput().size();
  server.SetTouch(false);
  SendTouch(receiver, serverPort, KelTouchDatagram::kTouchMove, 0.1, 0.1);
  // The drop has to be seen before touch is switched on again, or the move could still be handled
  // with touch on and be injected. The counter runs on: 1 from before the heartbeat, 2 here, 3 for
  // the unknown action.
  EXPECT_TRUE(WaitUntil([&] { return server.DatagramsDropped() == 2; }));
  server.SetTouch(true);
  SendTouch(receiver, serverPort, KelTouchDatagram::kTouchMove, 1.0, 1.0);
  SendTouch(receiver, serverPort, KelTouchDatagram::kTouchUp, 0.0, 0.0);
  SendTouch(receiver, serverPort, 9, 0.5, 0.5);  // no touch action
  ASSERT_TRUE(WaitUntil([&] { return server.TouchesInjected() == 2; }));
  EXPECT_TRUE(WaitUntil([&] { return server.DatagramsDropped() == 3; }));
  auto input = sim.InjectedInput();
  // The move adds one event and the release two, the last of them the button going up: 1 + 2 = 3.
  // The unknown action adds none.
  ASSERT_EQ(input.size(), before + 3);
  EXPECT_EQ(input[before].kind, KelInputEvent::kMouseMove);
  int width = 0, height = 0;
  DisplaySetting::GetReslution(width, height);
  EXPECT_EQ(input[before].x, width - 1);  // the right edge stays on the screen
  EXPECT_EQ(input[before].y, height - 1);
  EXPECT_EQ(input[before + 2].kind, KelInputEvent::kMouseButton);
  EXPECT_FALSE(input[before + 2].down);

  server.JudgeTouchInfo(0.25, 0.5, 7);
  EXPECT_EQ(server.LastJudge().value, 7);
  // The beating has ended by the time StopUdpBeat returns, so the check needs no polling.
  server.StopUdpBeat();
  EXPECT_FALSE(server.Beating());
  server.Stop();
  closesocket(receiver);
}

}  // namespace
