#include "support/TcpFaultProxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/SocketBuilder.h"

namespace kelcast {

namespace {
constexpr int kBufferBytes = 16 * 1024;
constexpr size_t kQueueLimit = 64 * 1024;  // per direction, before reading pauses

void SmallBuffers(int s) {
  int size = kBufferBytes;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

void NonBlocking(int s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
}  // namespace

TcpFaultProxy::TcpFaultProxy(uint16_t targetPort) : target_(targetPort) {}

TcpFaultProxy::~TcpFaultProxy() {
  running_.store(false);
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto& p : pairs_) Close(p, false);
  if (listener_ >= 0) ::close(listener_);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
}

bool TcpFaultProxy::Start() {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (listener_ < 0) return false;
  SmallBuffers(listener_);  // accepted sockets inherit them
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 8) != 0)
    return false;
  port_ = SocketBuilder::LocalPort(listener_);
  NonBlocking(listener_);
  running_.store(true);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TcpFaultProxy::Wake() {
  if (wake_[1] < 0) return;
  const char one = 1;
  (void)!::write(wake_[1], &one, 1);
}

void TcpFaultProxy::SetStalled(bool on) {
  stalled_.store(on);
  Wake();
}

void TcpFaultProxy::ResetAll() {
  resetRequested_.store(true);
  Wake();
}

void TcpFaultProxy::Close(Pair& pair, bool reset) {
  for (int* fd : {&pair.client, &pair.server}) {
    if (*fd < 0) continue;
    if (reset) SocketBuilder::SetAbortiveClose(*fd);
    ::close(*fd);
    *fd = -1;
  }
}

void TcpFaultProxy::Accept() {
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return;
  ++accepted_;
  sockaddr_in target = SocketBuilder::MakeAddress("127.0.0.1", target_);
  const int server = SocketBuilder::ConnectWithin(target, 1000);
  if (server < 0) {
    // Nobody behind: the client sees its connection reset.
    SocketBuilder::SetAbortiveClose(client);
    ::close(client);
    return;
  }
  SmallBuffers(server);
  NonBlocking(client);
  NonBlocking(server);
  Pair pair;
  pair.client = client;
  pair.server = server;
  pairs_.push_back(std::move(pair));
}

bool TcpFaultProxy::Read(int from, std::vector<uint8_t>& queue) {
  uint8_t chunk[8192];
  const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
  if (n == 0) return false;
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  queue.insert(queue.end(), chunk, chunk + n);
  return true;
}

bool TcpFaultProxy::Write(int to, std::vector<uint8_t>& queue) {
  if (queue.empty()) return true;
  const ssize_t n = ::send(to, queue.data(), queue.size(), MSG_NOSIGNAL);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  queue.erase(queue.begin(), queue.begin() + n);
  return true;
}

void TcpFaultProxy::Loop() {
  while (running_.load()) {
    if (resetRequested_.exchange(false)) {
      for (auto& p : pairs_) Close(p, true);
      pairs_.clear();
    }
    open_.store(static_cast<int>(pairs_.size()));
    const bool stalled = stalled_.load();
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_[0], POLLIN, 0});
    fds.push_back(pollfd{listener_, POLLIN, 0});
    for (const auto& p : pairs_) {
      short toClient = 0, toServer = 0;
      if (!stalled && p.toServer.size() < kQueueLimit) toClient |= POLLIN;
      if (!stalled && p.toClient.size() < kQueueLimit) toServer |= POLLIN;
      if (!p.toClient.empty()) toClient |= POLLOUT;
      if (!p.toServer.empty()) toServer |= POLLOUT;
      fds.push_back(pollfd{p.client, toClient, 0});
      fds.push_back(pollfd{p.server, toServer, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
      Pair& p = pairs_[i];
      const pollfd& c = fds[2 + 2 * i];
      const pollfd& s = fds[2 + 2 * i + 1];
      // A hang-up is read as the end of the stream; while stalled (nothing
      // read) it ends the pair at once, so the poll never spins on it.
      auto take = [](const pollfd& f, int fd, std::vector<uint8_t>& queue) {
        if (f.revents & POLLIN) return Read(fd, queue);
        return (f.revents & (POLLHUP | POLLERR)) == 0;
      };
      bool alive = take(c, p.client, p.toServer) && take(s, p.server, p.toClient);
      if (alive && (c.revents & POLLOUT)) alive = Write(p.client, p.toClient);
      if (alive && (s.revents & POLLOUT)) alive = Write(p.server, p.toServer);
      // One side gone: the other is reset, as the far end of a broken path would be.
      if (!alive) Close(p, true);
    }
    for (size_t i = 0; i < pairs_.size();) {
      if (pairs_[i].client < 0) {
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

}  // namespace kelcast
