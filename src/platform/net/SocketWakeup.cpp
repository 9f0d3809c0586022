/*
 * Makes a UDP socket that sends to itself, so that a byte from Wake turns it readable for a
 * polling thread until Drain empties it; if set-up fails, both calls do nothing.
 */
#include "platform/net/SocketWakeup.h"

#include "frame/KelLog.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

SocketWakeup::SocketWakeup() {
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "wake-up socket not made: error " << WSAGetLastError();
    return;
  }
  sockaddr_in self = SocketBuilder::MakeAddress("127.0.0.1", 0);
  socklen_t length = sizeof self;
  // The order matters: bind obtains a port, getsockname writes it into self, and connect then
  // targets it instead of port 0.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&self), &length) != 0 ||
      ::connect(s, reinterpret_cast<const sockaddr*>(&self), sizeof self) != 0 ||
      !SocketBuilder::SetNonBlocking(s, true)) {
    KEL_LOG(3) << "wake-up socket not made: error " << WSAGetLastError();
    closesocket(s);
    return;
  }
  socket_ = s;
}

SocketWakeup::~SocketWakeup() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
}

void SocketWakeup::Wake() {
  if (socket_ == INVALID_SOCKET) return;
  const char byte = 1;
  (void)SocketSend(socket_, &byte, 1, 0);
}

void SocketWakeup::Drain() {
  if (socket_ == INVALID_SOCKET) return;
  char drain[16];
  // Ends because the socket is non-blocking: recv fails once the queue is empty.
  while (::recv(socket_, drain, sizeof drain, 0) > 0) {
  }
}

}  // namespace kelcast
