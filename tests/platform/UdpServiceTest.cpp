/*
 * Checks over the loopback interface that UdpService binds a datagram socket, reports the port it
 * got, and refuses malformed addresses and ports in use.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/net/UdpService.h"

using namespace kelcast;

namespace {

TEST(UdpService, BindsAnyPortAndReceives) {
  UdpService service;
  EXPECT_EQ(service.GetSocket(), INVALID_SOCKET);
  // Port 0 lets the system pick a free port, so the return value is the only way to learn it; 0 as
  // a result means failure.
  const unsigned short port = service.OpenSocket(nullptr, 0);
  ASSERT_NE(port, 0);
  ASSERT_NE(service.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(service.GetPort(), port);

  // A datagram sent to 127.0.0.1:port arrives on the service's socket.
  const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::sendto(sender, "ping", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 4);
  ::close(sender);
  // The timeout keeps a lost datagram from blocking recv for good.
  ASSERT_EQ(SetSocketTimeoutMs(service.GetSocket(), SO_RCVTIMEO, 5000), 0);
  char buf[16] = {};
  EXPECT_EQ(::recv(service.GetSocket(), buf, sizeof(buf), 0), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
}

TEST(UdpService, BindsAGivenAddressAndPortAndRefusesBadOnes) {
  UdpService first;
  const unsigned short port = first.OpenSocket("127.0.0.1", 0);
  ASSERT_NE(port, 0);

  UdpService again;
  EXPECT_EQ(again.OpenSocket("127.0.0.1", port), 0);  // taken
  EXPECT_EQ(again.GetSocket(), INVALID_SOCKET);
  EXPECT_EQ(again.OpenSocket("not-an-ip", 0), 0);
  EXPECT_EQ(again.OpenSocket("127.0.0.1.5", 0), 0);

  first.Close();
  EXPECT_EQ(first.GetSocket(), INVALID_SOCKET);
  // The same object opens after three refusals, so a failed attempt must leave it reusable.
  EXPECT_EQ(again.OpenSocket("127.0.0.1", port), port);  // free again, exact port
}

}  // namespace
