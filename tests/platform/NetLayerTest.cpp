/*
 * Runs the socket layer over real loopback connections. Listen is given port 0 and hands back the
 * port it got, which the client side then connects to, so no fixed port is needed. The tests
 * follow a socket through connect, readiness, send and close, then check refused connects, address
 * parsing and the wake-up socket. Accepts and readiness waits carry a time limit, so a lost event
 * shows up as a failed expectation.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"
#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

using namespace kelcast;

namespace {

#ifndef _WIN32
TEST(WinSock, ErrorMappingTable) {
  struct Case { int err; int wsa; };
  // A connect in progress gives EINPROGRESS on POSIX but WSAEWOULDBLOCK in Winsock, so both errno
  // values share one code and callers test for just that.
  const Case cases[] = {{EWOULDBLOCK, WSAEWOULDBLOCK}, {EINPROGRESS, WSAEWOULDBLOCK},
                        {ETIMEDOUT, WSAETIMEDOUT},     {ECONNREFUSED, WSAECONNREFUSED},
                        {EPIPE, WSAECONNRESET},        {ENOTCONN, WSAENOTCONN},
                        {EINTR, WSAEINTR}};
  for (const auto& c : cases) EXPECT_EQ(WSAErrorFromErrno(c.err), c.wsa) << c.err;
}
#endif

// Ours grants versions as the system's does.
TEST(WinSock, StartupGrantsTheVersionAskedForUpTo22) {
  WSADATA d;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
  EXPECT_EQ(d.wVersion, 0x0202);
  EXPECT_EQ(WSAStartup(MAKEWORD(1, 1), &d), 0);
  // MAKEWORD puts the major version in the low byte. Asking for 1.1 grants 1.1 while wHighVersion
  // still reports 2.2; asking for 3.0 is granted 2.2.
  EXPECT_EQ(d.wVersion, MAKEWORD(1, 1));
  EXPECT_EQ(d.wHighVersion, MAKEWORD(2, 2));
  EXPECT_EQ(WSAStartup(MAKEWORD(3, 0), &d), 0);
  EXPECT_EQ(d.wVersion, MAKEWORD(2, 2));
  // Startups are counted, so the three successful calls need three cleanups.
  for (int i = 0; i < 3; ++i) WSACleanup();
}

TEST(WinSock, NonBlockingConnectReportsWouldBlockThenBecomesWritable) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  SOCKET s = SocketBuilder::CreateTcp();
  unsigned long on = 1;
  ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", port);
  int r = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // A loopback connect may finish at once, so 0 is accepted too; the error code means something
  // only after a failure.
  if (r != 0) {
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  FdSet set;
  set.SetWrite(s);
  // Writability marks the end of a pending connect, so this wait has to come before the first
  // send.
  EXPECT_GT(set.SelectMilliSeconds(2000), 0);
  EXPECT_TRUE(set.ReadyToWrite(s));
  EXPECT_FALSE(set.HasException(s));
  SOCKET peer = SocketBuilder::AcceptWithin(listener, 2000);
  ASSERT_NE(peer, INVALID_SOCKET);
  EXPECT_EQ(SocketSend(s, "abc", 3, 0), 3);
  char buf[4] = {};
  EXPECT_EQ(::recv(peer, buf, sizeof buf, 0), 3);
  closesocket(peer);
  // A closed peer makes sends fail instead of killing the process.
  int sent = 0;
  // The first sends after the close can still succeed, because the system takes the bytes before
  // the peer's reset arrives. Hence up to 100 tries, 1 ms apart, until one fails.
  for (int i = 0; i < 100 && sent >= 0; ++i) sent = SocketSend(s, buf, 3, 0), std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(sent, 0);
  closesocket(s);
  closesocket(listener);
}

TEST(WinSock, RefusedConnectShowsAsException) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  closesocket(listener);  // nothing listens there any more
  SOCKET s = SocketBuilder::CreateTcp();
  SocketBuilder::SetNonBlocking(s, true);
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", port);
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  FdSet set;
  set.SetWrite(s);
  set.SelectMilliSeconds(2000);
  // The socket was added for writing only, so the set has to watch it for exceptions as well; that
  // is where Winsock's select reports a failed connect.
  EXPECT_TRUE(set.HasException(s));
  closesocket(s);
  EXPECT_EQ(SocketBuilder::ConnectWithin(a, 500), INVALID_SOCKET);
  // On the caller's own socket: the refusal's code, and the socket stays the caller's.
  SOCKET own = SocketBuilder::CreateTcp();
  EXPECT_EQ(SocketBuilder::ConnectWithin(own, a, 500), WSAECONNREFUSED);
  // A result of 0 shows the handle was still open, so the failed ConnectWithin did not close it.
  EXPECT_EQ(closesocket(own), 0);
}

TEST(SocketBuilder, BadAddressTextNeverConnectsToThisMachine) {
  uint16_t port = 0;
  SOCKET listener = SocketBuilder::Listen("127.0.0.1", 0, &port);
  ASSERT_NE(listener, INVALID_SOCKET);
  // The output pointer may be null when only the verdict is wanted.
  EXPECT_FALSE(SocketBuilder::ParseAddress("not-an-ip", port, nullptr));
  EXPECT_FALSE(SocketBuilder::ParseAddress("", port, nullptr));
  EXPECT_TRUE(SocketBuilder::ParseAddress("127.0.0.1", port, nullptr));
  // MakeAddress turns bad text into "any"; connecting there must fail, not
  // reach the listener above.
  EXPECT_EQ(SocketBuilder::ConnectWithin(SocketBuilder::MakeAddress("not-an-ip", port), 500),
            INVALID_SOCKET);
  closesocket(listener);
}

// Readable after Wake (twice is one wake-up), quiet after Drain, and deaf to
// datagrams from any other socket.
TEST(SocketWakeup, WakesAPollAndIgnoresOtherSenders) {
  SocketWakeup wakeup;
  ASSERT_TRUE(wakeup.Valid());
  // Requires POLLIN itself, so a poll that returns with just an error flag does not count as a
  // wake-up. A timeout of 0 looks without waiting.
  auto readable = [&](int timeoutMs) {
    pollfd p{};
    p.fd = wakeup.Socket();
    p.events = POLLIN;
    return SocketPoll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
  };
  EXPECT_FALSE(readable(0));
  wakeup.Wake();
  wakeup.Wake();
  EXPECT_TRUE(readable(2000));
  // One Drain has to clear both Wake calls, or the next poll would still find something to read.
  wakeup.Drain();
  EXPECT_FALSE(readable(0));

  const uint16_t port = SocketBuilder::LocalPort(wakeup.Socket());
  ASSERT_NE(port, 0);
  SOCKET other = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(other, INVALID_SOCKET);
  const sockaddr_in to = SocketBuilder::MakeAddress("127.0.0.1", port);
  const char byte = 7;
  ::sendto(other, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // The 200 ms give a wrongly accepted datagram time to arrive; a timeout of 0 could pass too
  // early.
  EXPECT_FALSE(readable(200));
  closesocket(other);
}

}  // namespace
