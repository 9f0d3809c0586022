#include "byod/KelMediaAudioByodPusher.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/KelDiagnostics.h"
#include "frame/KelLog.h"
#include "platform/net/SocketBuilder.h"

namespace {
std::atomic<int> g_receiveTimeoutMs{KelMediaAudioByodPusher::kReceiveTimeoutMs};
}

void KelMediaAudioByodPusher::SetReceiveTimeoutForTesting(int milliseconds) {
  g_receiveTimeoutMs.store(milliseconds > 0 ? milliseconds : kReceiveTimeoutMs);
}

KelMediaAudioByodPusher::KelMediaAudioByodPusher(unsigned short port, const sockaddr* clientAddress,
                                                 const std::string& deviceAddress,
                                                 IKelMediaStreamPlayClient* client,
                                                 const std::shared_ptr<ChunkListener>& listener)
    : port_(port),
      deviceAddress_(deviceAddress),
      client_(client),
      listener_(listener),
      receiveTimeoutMs_(g_receiveTimeoutMs.load()) {
  if (clientAddress) std::memcpy(&clientAddress_, clientAddress, sizeof clientAddress_);
}

KelMediaAudioByodPusher::~KelMediaAudioByodPusher() {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
  for (SOCKET s : retired_) closesocket(s);
  retired_.clear();
}

bool KelMediaAudioByodPusher::ConnectServer() {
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
  sockaddr_in address{};
  if (!SocketBuilder::ParseAddress(deviceAddress_, port, &address)) {
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", WSAEINVAL);
    return false;
  }
  // Bounded, so a device that never answers cannot hold the host's thread.
  const SOCKET s = SocketBuilder::ConnectWithin(address, kConnectTimeoutMs);
  if (s == INVALID_SOCKET) {
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", WSAGetLastError());
    return false;
  }
  SetSocketTimeoutMs(s, SO_RCVTIMEO, static_cast<uint32_t>(receiveTimeoutMs_));
  std::string localIp;
  const int localPort = SocketBuilder::LocalAddress(s, &localIp);
  KelDiagnostics::Print("client:client ddress = %s:%d\n", localIp.c_str(), localPort);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) RetireLocked(socket_);
    socket_ = s;
  }
  connected_.store(true);
  socketChanged_.notify_all();
  if (!byodMode && client_) client_->OnLocalAddress(localIp, localPort);
  return true;
}

void KelMediaAudioByodPusher::ResetPort(int port) {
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
  }
  ConnectServer();
}

void KelMediaAudioByodPusher::RetireLocked(SOCKET s) {
  ::shutdown(s, SHUT_RDWR);
  // A worker inside recv on this number must not see it reused.
  if (Running() && !IsCurrentThread()) {
    retired_.push_back(s);
  } else {
    closesocket(s);
  }
}

void KelMediaAudioByodPusher::StopBlocking() {
  if (!IsCurrentThread()) {
    if (auto next = listener_.lock()) next->Abort();
  }
  AbortFrames();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) ::shutdown(socket_, SHUT_RDWR);
  }
  socketChanged_.notify_all();
}

void KelMediaAudioByodPusher::Stop() {
  StopWorking();
  StopBlocking();
  Thread::Stop();
}

void KelMediaAudioByodPusher::WorkingFunc() {
  KEL_LOG(1) << "VideoReversePusher thread start";
  failures_.store(0);
  while (Working()) {
    if (!connected_.load()) break;
    SOCKET s;
    {
      // No socket (between a reset and its connect): wait instead of spinning.
      std::unique_lock<std::mutex> lock(mutex_);
      socketChanged_.wait(lock, [this] { return socket_ != INVALID_SOCKET || !Working(); });
      if (!Working()) break;
      s = socket_;
    }
    auto chunk = std::make_shared<SharedData>();
    chunk->data = static_cast<uint8_t*>(std::calloc(kChunkBytes, 1));
    int n = -1;
    if (chunk->data) {
      do {
        n = static_cast<int>(::recv(s, chunk->data, kChunkBytes, 0));
      } while (n < 0 && errno == EINTR && Working());
    }
    if (n > 0) {
      chunk->size = n;
      if (auto next = listener_.lock()) next->PushFrame(chunk);
      continue;
    }
    if (finished_.load()) break;
    if (failures_.fetch_add(1) + 1 > kMaxFailures) break;
    SleepWhileWorking(retryPauseMs_);
  }
  if (!byodMode && !finished_.load()) KEL_LOG(1) << "Receive data time out";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
    socket_ = INVALID_SOCKET;
    for (SOCKET r : retired_) closesocket(r);
    retired_.clear();
  }
  finished_.store(true);
  KEL_LOG(1) << "VideoReversePusher thread end";
}
