#include "receiving/KelMediaVideoReversePusher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/KelDiagnostics.h"
#include "frame/KelLog.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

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
      receiveTimeoutMs_(g_receiveTimeoutMs.load()),
      socket_(receiveTimeoutMs_, [this] { return Running() && !IsCurrentThread(); }) {}

KelMediaVideoReversePusher::~KelMediaVideoReversePusher() { Stop(); }

bool KelMediaVideoReversePusher::IsConnected() const { return socket_.IsConnected(); }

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
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = inet_addr(ip_.c_str());
  address.sin_port = htons(port);
  // Bounded, so a device that never answers cannot hold the caller (the
  // host's message thread) for the system's two-minute connect time-out; the
  // socket is in place first, so Release can end the connect at once.
  SOCKET s = INVALID_SOCKET;
  const int error = socket_.Connect(address, kConnectTimeoutMs, /*keepOnFailure=*/true, &s);
  if (s == INVALID_SOCKET) {
    KelDiagnostics::Print("socket() called failed!, error code is %d\n", error);
    WSACleanup();
    return false;
  }
  if (error != 0) {
    // The socket stays: a started worker's receives fail at once and end the stream.
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", error);
    return false;
  }

  std::string localIp;
  const int localPort = SocketBuilder::LocalAddress(s, &localIp);
  KelDiagnostics::Print("client:client ddress = %s:%d\n", localIp.c_str(), localPort);

  int keepAlive = 1;
  ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&keepAlive), sizeof keepAlive);
  socket_.MarkConnected(s);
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
  socket_.Retire();
  ConnectReverseServer();
}

void KelMediaVideoReversePusher::Release() {
  const SOCKET s = socket_.Current();
  if (s == INVALID_SOCKET) return;
  KEL_LOG(1) << "Closesocket\xEF\xBC\x9A " << s << "." << port_.load();
  if (!socket_.Retire()) return;
  port_.store(0);
  WSACleanup();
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
  socket_.ShutDown();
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

void KelMediaVideoReversePusher::WorkingFunc() {
  KEL_LOG(1) << "VideoReversePusher thread start";
  const KelReceiverSocket::Working working = [this] { return Working(); };
  int failures = 0;
  int received = 0;
  while (Working()) {
    const SOCKET s = socket_.WaitForSocket(working);
    if (s == INVALID_SOCKET) break;
    auto chunk = std::make_shared<SharedData>();
    chunk->data = static_cast<uint8_t*>(std::calloc(kChunkBytes, 1));
    const int n = chunk->data ? socket_.Receive(s, chunk->data, kChunkBytes, working) : -1;
    if (n <= 0) {
      ++failures;
      if (byodMode && n == 0) {
        // A closed connection fails at once; in BYOD mode it never ends the
        // stream, so wait as a time-out would instead of spinning.
        socket_.Pause(receiveTimeoutMs_, working);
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
  socket_.Close();
  KEL_LOG(1) << "VideoReversePusher thread end";
}

}  // namespace kelcast
