/*
 * Receives a byte stream from the device on a worker thread and hands each chunk to a weakly held
 * listener. ConnectServer publishes a socket through socket_, and the worker picks it up there on
 * each pass, which lets ResetPort swap the connection while the loop runs. The connect has to
 * succeed before the thread starts, or the worker ends at once.
 */
#include "byod/KelMediaAudioByodPusher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/KelDiagnostics.h"
#include "frame/KelLog.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

namespace {
// Read once by each constructor, so a change leaves existing receivers alone.
std::atomic<int> g_receiveTimeoutMs{KelMediaAudioByodPusher::kReceiveTimeoutMs};
}

void KelMediaAudioByodPusher::SetReceiveTimeoutForTesting(int milliseconds) {
  // Zero or a negative value restores the default of 3000 ms.
  g_receiveTimeoutMs.store(milliseconds > 0 ? milliseconds : kReceiveTimeoutMs);
}

// receiveTimeoutMs_ is declared before socket_ and must stay so, since socket_ is constructed from
// it.
KelMediaAudioByodPusher::KelMediaAudioByodPusher(unsigned short port, const sockaddr* clientAddress,
                                                 const std::string& deviceAddress,
                                                 IKelMediaStreamPlayClient* client,
                                                 const std::shared_ptr<ChunkListener>& listener)
    : port_(port),
      deviceAddress_(deviceAddress),
      client_(client),
      listener_(listener),
      receiveTimeoutMs_(g_receiveTimeoutMs.load()),
      socket_(receiveTimeoutMs_, [this] { return Running() && !IsCurrentThread(); }) {
  if (clientAddress) std::memcpy(&clientAddress_, clientAddress, sizeof clientAddress_);
}

// Stops here, while the members the worker uses still exist; the Thread base is destroyed after
// them.
KelMediaAudioByodPusher::~KelMediaAudioByodPusher() { Stop(); }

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
  SOCKET s = INVALID_SOCKET;
  const int error = socket_.Connect(address, kConnectTimeoutMs, /*keepOnFailure=*/false, &s);
  if (error != 0) {
    KelDiagnostics::Print("connect() called failed! The error code is %d\n", error);
    return false;
  }
  socket_.MarkConnected(s);
  std::string localIp;
  const int localPort = SocketBuilder::LocalAddress(s, &localIp);
  KelDiagnostics::Print("client:client ddress = %s:%d\n", localIp.c_str(), localPort);
  connected_.store(true);
  // byodMode must therefore be set before the connect, or the client is told the local address.
  if (!byodMode && client_) client_->OnLocalAddress(localIp, localPort);
  return true;
}

void KelMediaAudioByodPusher::ResetPort(int port) {
  const unsigned short current = port_.load();
  // Compared after narrowing to 16 bits: 70536 becomes 5000 and counts as unchanged when 5000 is
  // in use.
  if (static_cast<unsigned short>(port) == current) {
    KEL_LOG(1) << "the socket is running " << current << " " << port;
    return;
  }
  // Stored first because ConnectServer reads port_. connected_ stays true meanwhile, so the worker
  // waits for the new socket instead of ending.
  port_.store(static_cast<unsigned short>(port));
  socket_.Retire();
  ConnectServer();
}

void KelMediaAudioByodPusher::StopBlocking() {
  if (!IsCurrentThread()) {
    if (auto next = listener_.lock()) next->Abort();
  }
  AbortFrames();
  socket_.ShutDown();
}

void KelMediaAudioByodPusher::Stop() {
  // Cleared before anything is woken, so a worker returning from a blocked call sees it and leaves
  // instead of retrying.
  StopWorking();
  StopBlocking();
  Thread::Stop();
}

void KelMediaAudioByodPusher::WorkingFunc() {
  KEL_LOG(1) << "VideoReversePusher thread start";
  const KelReceiverSocket::Working working = [this] { return Working(); };
  failures_.store(0);
  while (Working()) {
    if (!connected_.load()) break;
    // No socket (between a reset and its connect): wait instead of spinning.
    const SOCKET s = socket_.WaitForSocket(working);
    if (s == INVALID_SOCKET) break;
    auto chunk = std::make_shared<SharedData>();
    // A new buffer for each pass, as the listener may still share the previous one. A failed
    // allocation counts as a failed receive.
    chunk->data = static_cast<uint8_t*>(std::calloc(kChunkBytes, 1));
    const int n = chunk->data ? socket_.Receive(s, chunk->data, kChunkBytes, working) : -1;
    if (n > 0) {
      chunk->size = n;
      if (auto next = listener_.lock()) next->PushFrame(chunk);
      continue;
    }
    if (finished_.load()) break;
    // fetch_add returns the old count, so the 200th failure still retries and the 201st ends the
    // loop. At 3 s each plus the pauses, that is about ten minutes of silence.
    if (failures_.fetch_add(1) + 1 > kMaxFailures) break;
    SleepWhileWorking(retryPauseMs_);
  }
  if (!byodMode && !finished_.load()) KEL_LOG(1) << "Receive data time out";
  // Closed before finished_ is set, so whoever sees Finished() knows the worker is done with the
  // socket.
  socket_.Close();
  finished_.store(true);
  KEL_LOG(1) << "VideoReversePusher thread end";
}

}  // namespace kelcast
