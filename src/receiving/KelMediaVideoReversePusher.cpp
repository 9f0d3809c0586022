#include "receiving/KelMediaVideoReversePusher.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/KelDiagnostics.h"
#include "frame/KelLog.h"
#include "platform/net/SocketBuilder.h"

namespace {
std::atomic<int> g_receiveTimeoutMs{1000};

sockaddr_in ToInet(const sockaddr& address) {
  sockaddr_in in{};
  std::memcpy(&in, &address, sizeof in < sizeof address ? sizeof in : sizeof address);
  return in;
}
}  // namespace

void KelMediaVideoReversePusher::SetReceiveTimeoutForTesting(int milliseconds) {
  g_receiveTimeoutMs.store(milliseconds > 0 ? milliseconds : 1000);
}

KelMediaVideoReversePusher::KelMediaVideoReversePusher(unsigned short port, sockaddr clientAddress,
                                                       std::string ip,
                                                       IKelMediaStreamPlayClient* client,
                                                       std::weak_ptr<ChunkListener> listener)
    : port_(port),
      clientAddress_(ToInet(clientAddress)),
      ip_(std::move(ip)),
      client_(client),
      listener_(std::move(listener)),
      receiveTimeoutMs_(g_receiveTimeoutMs.load()) {}

KelMediaVideoReversePusher::~KelMediaVideoReversePusher() {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  for (SOCKET s : retired_) closesocket(s);
  retired_.clear();
}

bool KelMediaVideoReversePusher::IsConnected() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return socket_ != INVALID_SOCKET && connected_;
}

bool KelMediaVideoReversePusher::ConnectReverseServer() {
  const unsigned short port = port_.load();
  if (port == 0) return false;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    KelDiagnostics::Print("WSAStartup() called failed!\n");
    return false;
  }
  if (wsa.wVersion != MAKEWORD(2, 2)) {
    WSACleanup();
    return false;
  }
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) {
    KelDiagnostics::Print("socket() called failed!, error code is %d\n", WSAGetLastError());
    WSACleanup();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) RetireLocked(socket_);
    socket_ = s;
    connected_ = false;
  }
  socketChanged_.notify_all();

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(ip_.c_str());
  address.sin_port = htons(port);
  // Bounded, so a device that never answers cannot hold the caller (the
  // host's message thread) for the system's two-minute connect time-out.
  const int error = SocketBuilder::ConnectWithin(s, address, kConnectTimeoutMs);
  if (error != 0) {
    // The socket stays: a started worker's receives fail at once and end the stream.
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", error);
    return false;
  }

  std::string localIp;
  const int localPort = SocketBuilder::LocalAddress(s, &localIp);
  KelDiagnostics::Print("client:client ddress = %s:%d\n", localIp.c_str(), localPort);

  SetSocketTimeoutMs(s, SO_RCVTIMEO, static_cast<uint32_t>(receiveTimeoutMs_));
  int keepAlive = 1;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&keepAlive), sizeof keepAlive);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ == s) connected_ = true;
  }
  if (!byodMode && client_) client_->OnLocalAddress(localIp, localPort);
  KEL_LOG(1) << "Connect success";
  return true;
}

void KelMediaVideoReversePusher::ResetPort(int port) {
  const unsigned short current = port_.load();
  if (static_cast<unsigned short>(port) == current) {
    KEL_LOG(1) << "the socket is running " << current << " " << port;
    return;
  }
  port_.store(static_cast<unsigned short>(port));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) RetireLocked(socket_);
    socket_ = INVALID_SOCKET;
    connected_ = false;
  }
  ConnectReverseServer();
}

void KelMediaVideoReversePusher::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ == INVALID_SOCKET) return;
    KEL_LOG(1) << "Closesocket\xEF\xBC\x9A " << socket_ << "." << port_.load();
    RetireLocked(socket_);
    socket_ = INVALID_SOCKET;
    connected_ = false;
  }
  port_.store(0);
  WSACleanup();
}

void KelMediaVideoReversePusher::RetireLocked(SOCKET s) {
  ::shutdown(s, kShutdownBoth);
  wakeup_.Wake();
  // A worker may be inside recv on this number: closing it now could hand
  // the number to another file while that recv still uses it.
  if (Running() && !IsCurrentThread()) {
    retired_.push_back(s);
  } else {
    closesocket(s);
  }
}

void KelMediaVideoReversePusher::StopBlocking() {
  // A receiver that ends itself is not blocked in a push; only another
  // thread's stop needs to free it from a full decoder queue.
  if (!IsCurrentThread()) {
    if (auto next = listener_.lock()) {
      next->Abort();
      downstreamAborted_.store(true);
    }
  }
  AbortFrames();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) ::shutdown(socket_, kShutdownBoth);
  }
  wakeup_.Wake();
  socketChanged_.notify_all();
}

void KelMediaVideoReversePusher::Stop() {
  Thread::Stop();
  if (IsCurrentThread()) return;
  if (downstreamAborted_.exchange(false)) {
    // The stream is over; the decoder may stay up, idle, until its owner
    // rebuilds or stops it, and must then block in its queue again.
    if (auto next = listener_.lock()) next->ClearFrames();
  }
}

SOCKET KelMediaVideoReversePusher::WaitForSocket() {
  std::unique_lock<std::mutex> lock(mutex_);
  socketChanged_.wait(lock, [this] { return socket_ != INVALID_SOCKET || !Working(); });
  return Working() ? socket_ : INVALID_SOCKET;
}

bool KelMediaVideoReversePusher::WaitReadable(SOCKET s) {
  pollfd fds[2] = {{s, POLLIN, 0}, {wakeup_.Socket(), POLLIN, 0}};
  const size_t count = wakeup_.Valid() ? 2 : 1;
  // A time-out is a failed receive, as the socket's own receive time-out is.
  if (SocketPoll(fds, count, receiveTimeoutMs_) == 0) return false;
  // Woken or readable: a shut-down socket's receive ends at once.
  if (count == 2 && (fds[1].revents & POLLIN) != 0) wakeup_.Drain();
  return true;
}

void KelMediaVideoReversePusher::WorkingFunc() {
  KEL_LOG(1) << "VideoReversePusher thread start";
  int failures = 0;
  int received = 0;
  while (Working()) {
    const SOCKET s = WaitForSocket();
    if (s == INVALID_SOCKET) break;
    auto chunk = std::make_shared<SharedData>();
    chunk->data = static_cast<uint8_t*>(std::calloc(kChunkBytes, 1));
    int n = -1;
    if (chunk->data && WaitReadable(s)) {
      do {
        n = static_cast<int>(::recv(s, reinterpret_cast<char*>(chunk->data), kChunkBytes, 0));
      } while (n < 0 && WSAGetLastError() == WSAEINTR && Working());
    }
    if (n <= 0) {
      ++failures;
      if (byodMode && n == 0) {
        // A closed connection fails at once; in BYOD mode it never ends the
        // stream, so wait as a time-out would instead of spinning.
        std::unique_lock<std::mutex> lock(mutex_);
        socketChanged_.wait_for(lock, std::chrono::milliseconds(receiveTimeoutMs_),
                                [this] { return !Working(); });
      }
      if (failures > kMaxFailures && !byodMode) {
        Release();
        Stop();
        if (client_) client_->OnReverseStreamClosed();
      }
      continue;
    }
    chunk->size = n;
    if (auto next = listener_.lock()) next->PushFrame(chunk);
    failures = 0;
    if (++received > kStatusEvery) {
      received = 0;
      if (tcpStatusCallback) tcpStatusCallback();
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    connected_ = false;
    for (SOCKET r : retired_) closesocket(r);
    retired_.clear();
  }
  KEL_LOG(1) << "VideoReversePusher thread end";
}
