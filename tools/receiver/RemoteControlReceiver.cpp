/*
 * Binds a loopback UDP socket and keeps a bounded history of what arrives on it. Listen stores the
 * socket and then starts the worker, which polls it together with a wakeup socket, parses a
 * datagram, appends it under mutex_ and signals waiters. Callers read copies of that history or
 * block on its running count. The same mutex guards the configured port answer, from which
 * AnswerPortRequest builds its reply. Shutdown stops the worker before it closes the socket.
 */
#include "tools/receiver/RemoteControlReceiver.h"

#include <chrono>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkControl.h"

namespace kelcast {

namespace {

constexpr uint8_t kSocketPortCommand = 101;
constexpr size_t kMaxDatagram = 64 * 1024;

}  // namespace

RemoteControlReceiver::RemoteControlReceiver() = default;

RemoteControlReceiver::~RemoteControlReceiver() { Shutdown(); }

bool RemoteControlReceiver::Listen(uint16_t port) {
  // A second Listen is refused while a socket is held; after Shutdown it is possible again.
  if (socket_ != INVALID_SOCKET) return false;
  if (!wakeup_.Valid()) return false;
  const SOCKET s = SocketCreate(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot create the remote-control socket: error " << WSAGetLastError();
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // getsockname reads back the port the system picked when the caller passed 0.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    KEL_LOG(3) << "cannot bind the remote-control port " << port << ": error " << WSAGetLastError();
    closesocket(s);
    return false;
  }
  // Stored before Start because the worker reads socket_ without a lock.
  socket_ = s;
  port_.store(ntohs(bound.sin_port));
  KEL_LOG(1) << "remote-control port listening on 127.0.0.1:" << port_.load();
  if (Start()) return true;
  Shutdown();
  return false;
}

void RemoteControlReceiver::StopBlocking() {
  wakeup_.Wake();
}

void RemoteControlReceiver::Shutdown() {
  Stop();
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
}

void RemoteControlReceiver::SetPortAnswer(int32_t result, int32_t info, int32_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  answerResult_ = result;
  answerInfo_ = info;
  answerPort_ = port;
}

std::vector<RemoteControlReceiver::Message> RemoteControlReceiver::AnswerPortRequest(
    const Message& request) {
  auto answer = std::make_shared<SDK_Control::SocketPortMessage>();
  answer->group = MessageGroup::kControl;
  answer->command = kSocketPortCommand;
  // A null request is answered with sequence 0.
  answer->sequence = request ? request->sequence : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  answer->result = answerResult_;
  answer->info = answerInfo_;
  // With answerPort_ 0 and the socket bound to 50123 the answer names 50123; with answerPort_ 9 it
  // names 9.
  answer->port = answerPort_ != 0 ? answerPort_ : port_.load();
  return {answer};
}

std::vector<RemoteControlReceiver::Datagram> RemoteControlReceiver::Datagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {datagrams_.begin(), datagrams_.end()};
}

size_t RemoteControlReceiver::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

bool RemoteControlReceiver::WaitForCount(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Tests the running total, not the history's size, so dropped records still count. Returns false
  // on a timeout.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return count_ >= count; });
}

void RemoteControlReceiver::WorkingFunc() {
  KEL_LOG(1) << "RemoteControlReceiver thread start";
  std::vector<uint8_t> buffer(kMaxDatagram);
  while (Working()) {
    pollfd ready[2] = {{socket_, POLLIN, 0}, {wakeup_.Socket(), POLLIN, 0}};
    // No time limit: an idle wait ends through the wakeup socket, which StopBlocking signals.
    if (SocketPoll(ready, 2, -1) < 0) {
      KEL_LOG(3) << "remote-control port: poll failed: error " << WSAGetLastError();
      break;
    }
    if (!Working()) break;  // woken by the shutdown
    // Errors and hang-ups go on to the receive call as well, which fetches the error; skipping
    // them here would make poll return at once again and again.
    if (!(ready[0].revents & (POLLIN | POLLERR | POLLHUP))) continue;
    Datagram datagram;
    int length = sizeof(datagram.sender);
    const int n = SocketReceiveFrom(socket_, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr*>(&datagram.sender), &length);
    if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
    // Zero is a valid UDP length, so an empty datagram is recorded with size 0 and does not end
    // the loop.
    if (n < 0) {
      KEL_LOG(3) << "remote-control port: recvfrom failed: error " << WSAGetLastError();
      break;
    }
    datagram.arrivalUs = MediaClock::NowUs();
    datagram.size = static_cast<size_t>(n);
    datagram.message =
        DifferentProtocol::Parse(buffer.data(), datagram.size, MessageChannel::kDatagram);
    // Counted before the record is published, so a caller woken by WaitForCount already sees it in
    // Rejected.
    if (!datagram.message) rejected_.fetch_add(1);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      datagrams_.push_back(std::move(datagram));
      // After 100001 datagrams the history holds the latest 100000 and count_ is 100001.
      if (datagrams_.size() > kMaxRecords) datagrams_.pop_front();
      ++count_;
    }
    arrived_.notify_all();
  }
  KEL_LOG(1) << "RemoteControlReceiver thread end";
}

}  // namespace kelcast
