/*
 * Forwards TCP between accepted clients and a target port, with one thread polling every socket.
 * Each accepted connection becomes a pair with two byte queues; Read fills a queue from one side
 * and Write empties it into the other when poll says the socket is ready. The control calls only
 * store an atomic flag and wake the poll, so the pair list belongs to Loop until the destructor
 * has joined its thread.
 */
#include "support/TcpFaultProxy.h"

#include "platform/net/SocketBuilder.h"
#include "platform/net/WinSock.h"

namespace kelcast {

namespace {
constexpr int kBufferBytes = 16 * 1024;
constexpr size_t kQueueLimit = 64 * 1024;  // per direction, before reading pauses

void SmallBuffers(SOCKET s) {
  const int size = kBufferBytes;
  const char* value = reinterpret_cast<const char*>(&size);
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, value, sizeof size);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, value, sizeof size);
}

void NonBlocking(SOCKET s) { (void)SocketBuilder::SetNonBlocking(s, true); }

// Errors that only mean no bytes moved this time; Read and Write then keep the pair alive for a
// later poll.
bool Transient(int error) { return error == WSAEWOULDBLOCK || error == WSAEINTR; }
}  // namespace

TcpFaultProxy::TcpFaultProxy(uint16_t targetPort) : target_(targetPort) {}

TcpFaultProxy::~TcpFaultProxy() {
  // The flag goes down before the wake so that Loop sees it, and the join comes before the closes
  // because Loop still uses the sockets and pairs.
  running_.store(false);
  Wake();
  if (thread_.joinable()) thread_.join();
  for (auto& p : pairs_) Close(p, false);
  if (listener_ != INVALID_SOCKET) ::closesocket(listener_);
}

bool TcpFaultProxy::Start() {
  // Loop polls without a time-out, so without this socket neither a command nor the destructor
  // could rouse it.
  if (!wake_.Valid()) return false;
  listener_ = SocketCreate(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener_ == INVALID_SOCKET) return false;
  SmallBuffers(listener_);  // accepted sockets inherit them
  sockaddr_in a = SocketBuilder::MakeAddress("127.0.0.1", 0);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 8) != 0)
    return false;
  port_ = SocketBuilder::LocalPort(listener_);
  NonBlocking(listener_);
  // Set before the thread exists, or Loop could find it false and return at once.
  running_.store(true);
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void TcpFaultProxy::Wake() {
  if (wake_.Valid()) wake_.Wake();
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
  for (SOCKET* s : {&pair.client, &pair.server}) {
    if (*s == INVALID_SOCKET) continue;
    if (reset) SocketBuilder::SetAbortiveClose(*s);
    ::closesocket(*s);
    *s = INVALID_SOCKET;
  }
}

void TcpFaultProxy::Accept() {
  const SOCKET client = SocketAccept(listener_);
  if (client == INVALID_SOCKET) return;
  // Counted before the target is tried, so a client that is then turned away still counts.
  ++accepted_;
  sockaddr_in target = SocketBuilder::MakeAddress("127.0.0.1", target_);
  const SOCKET server = SocketBuilder::ConnectWithin(target, 1000);
  if (server == INVALID_SOCKET) {
    // Nobody behind: the client sees its connection reset.
    SocketBuilder::SetAbortiveClose(client);
    ::closesocket(client);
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

bool TcpFaultProxy::Read(SOCKET from, std::vector<uint8_t>& queue) {
  uint8_t chunk[8192];
  const int n = SocketReceive(from, chunk, sizeof chunk, 0);
  if (n == 0) return false;
  if (n < 0) return Transient(WSAGetLastError());
  queue.insert(queue.end(), chunk, chunk + n);
  return true;
}

bool TcpFaultProxy::Write(SOCKET to, std::vector<uint8_t>& queue) {
  if (queue.empty()) return true;
  const int n = SocketSend(to, queue.data(), static_cast<int>(queue.size()), 0);
  if (n < 0) return Transient(WSAGetLastError());
  // A send may take only part: of 10000 queued bytes, 6000 sent leave 4000 for the next writable
  // turn.
  queue.erase(queue.begin(), queue.begin() + n);
  return true;
}

void TcpFaultProxy::Loop() {
  while (running_.load()) {
    // Taken and cleared in one step, so a request made during the closes is kept for the next
    // turn.
    if (resetRequested_.exchange(false)) {
      for (auto& p : pairs_) Close(p, true);
      pairs_.clear();
    }
    open_.store(static_cast<int>(pairs_.size()));
    const bool stalled = stalled_.load();
    std::vector<pollfd> fds;
    fds.push_back(pollfd{wake_.Socket(), POLLIN, 0});
    fds.push_back(pollfd{listener_, POLLIN, 0});
    for (const auto& p : pairs_) {
      short toClient = 0, toServer = 0;
      // The limit is checked before a read, so a queue of 65535 bytes can still grow by one
      // 8192-byte chunk, to 73727.
      if (!stalled && p.toServer.size() < kQueueLimit) toClient |= POLLIN;
      if (!stalled && p.toClient.size() < kQueueLimit) toServer |= POLLIN;
      // Asked for only with bytes waiting, since an idle socket is nearly always writable and
      // would make poll return at once.
      if (!p.toClient.empty()) toClient |= POLLOUT;
      if (!p.toServer.empty()) toServer |= POLLOUT;
      fds.push_back(pollfd{p.client, toClient, 0});
      fds.push_back(pollfd{p.server, toServer, 0});
    }
    if (SocketPoll(fds.data(), fds.size(), -1) < 0) return;
    if (fds[0].revents & POLLIN) wake_.Drain();
    if (fds[1].revents & POLLIN) Accept();
    // Pair i has entries 2 + 2i and 3 + 2i. Accept may just have added a pair that was not polled:
    // with one pair polled there are 4 entries, so i = 1 needs index 5 and the loop stops.
    for (size_t i = 0; i < pairs_.size() && 2 + 2 * i + 1 < fds.size(); ++i) {
      Pair& p = pairs_[i];
      const pollfd& c = fds[2 + 2 * i];
      const pollfd& s = fds[2 + 2 * i + 1];
      // A hang-up is read as the end of the stream; while stalled (nothing
      // read) it ends the pair at once, so the poll never spins on it.
      auto take = [](const pollfd& f, SOCKET s, std::vector<uint8_t>& queue) {
        if (f.revents & POLLIN) return Read(s, queue);
        return (f.revents & (POLLHUP | POLLERR)) == 0;
      };
      bool alive = take(c, p.client, p.toServer) && take(s, p.server, p.toClient);
      if (alive && (c.revents & POLLOUT)) alive = Write(p.client, p.toClient);
      if (alive && (s.revents & POLLOUT)) alive = Write(p.server, p.toServer);
      // One side gone: the other is reset, as the far end of a broken path would be.
      if (!alive) Close(p, true);
    }
    // Erased only after the forwarding pass, because erasing inside it would shift later pairs
    // away from their poll entries.
    for (size_t i = 0; i < pairs_.size();) {
      if (pairs_[i].client == INVALID_SOCKET) {
        pairs_.erase(pairs_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

}  // namespace kelcast
