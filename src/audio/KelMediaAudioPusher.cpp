/*
 * Takes encoded audio frames off a queue and writes each one to a TCP socket as a header and a
 * payload, on a worker thread that also opens and closes that socket. Init runs in the first loop
 * pass, so a connection that cannot be made shows up in the worker and not as a failed Start.
 * Every way out of the loop runs the same tail: the socket is closed first, then end_ is turned
 * into a loss report if it names one.
 */
#include "audio/KelMediaAudioPusher.h"

#include <atomic>
#include <cstring>

#include "audio/KelAudioWait.h"
#include "frame/ByteOrder.h"
#include "platform/net/SocketBuilder.h"
#include "frame/KelLog.h"

namespace kelcast {

namespace {
constexpr int kUnsentLimitBytes = 64 * 1024;
constexpr int kHeaderBytes = 8;
constexpr int kPausedDropMs = 50;
std::atomic<uint64_t> g_sentFrames{0};
std::atomic<uint64_t> g_sentBytes{0};
}  // namespace

uint64_t KelMediaAudioPusher::TotalSentFrames() { return g_sentFrames.load(); }
uint64_t KelMediaAudioPusher::TotalSentBytes() { return g_sentBytes.load(); }

KelMediaAudioPusher::KelMediaAudioPusher(unsigned short port, sockaddr address) : port_(port) {
  std::memcpy(&address_, &address, sizeof address_);
}

KelMediaAudioPusher::~KelMediaAudioPusher() { Stop(); }

bool KelMediaAudioPusher::Start() {
  // Refused before the queue is touched, so a second Start cannot throw away frames that the
  // running worker still has to send.
  if (Running()) return false;
  queue_.ClearFrames();
  return Thread::Start();
}

void KelMediaAudioPusher::Stop() {
  // The working flag goes down before the queue is aborted: a worker woken out of PopFrame then
  // finds Working() false and leaves, instead of going back to wait.
  StopWorking();
  queue_.Abort();
  Thread::Stop();
}

void KelMediaAudioPusher::Pause() {
  KEL_LOG(1) << "Pause";
  paused_.store(true);
}

void KelMediaAudioPusher::Resume() {
  KEL_LOG(1) << "Resume";
  paused_.store(false);
}

void KelMediaAudioPusher::WriteHeader(uint8_t* out, uint32_t length, uint32_t timeStamp) {
  // A payload of 300 bytes stamped 1000 ms gives 00 00 01 2C 00 00 03 E8.
  ByteOrder::PutBigEndian32(out, length);
  ByteOrder::PutBigEndian32(out + 4, timeStamp);
}

bool KelMediaAudioPusher::Init() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (socket_ == INVALID_SOCKET) return false;
  if (SetNoDelay(socket_) != 0) {
    CloseSocket();
    return false;
  }
  // A stalled path must show as a socket that takes no more bytes (the
  // stall limit), and what waits in the kernel is latency anyway.
  SocketBuilder::LimitUnsentBytes(socket_, kUnsentLimitBytes);
  unsigned long nonBlocking = 1;
  // A blocking socket would hold a stop up in connect or send for as long as
  // the peer likes: give up instead.
  if (ioctlsocket(socket_, FIONBIO, &nonBlocking) != 0) {
    KEL_LOG(3) << "set non-block error " << WSAGetLastError() << ", audio pusher not started";
    CloseSocket();
    return false;
  }

  address_.sin_family = AF_INET;
  address_.sin_port = htons(port_);
  // A non-blocking connect normally answers WSAEWOULDBLOCK, so connected_ means no more than under
  // way; a refusal by the peer can surface as late as the first send.
  if (connect(socket_, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    CloseSocket();
    return false;
  }
  connected_ = true;
  KEL_LOG(1) << "Init audio pusher successfully, port:" << port_;
  return true;
}

void KelMediaAudioPusher::CloseSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  socket_ = INVALID_SOCKET;
}

int KelMediaAudioPusher::SendAll(const uint8_t* data, int length) {
  const PolledSendResult r =
      SendAllWatched(socket_, data, length, [this] { return Working(); }, stallTimeoutMs_);
  // A stop is not a loss: end_ keeps kDone and the count may be short, which makes the caller
  // leave its loop. A real failure is recorded and gives -1, below any length.
  if (r.end != PolledSendEnd::kDone && r.end != PolledSendEnd::kStopped) end_ = r.end;
  return r.end == PolledSendEnd::kDone || r.end == PolledSendEnd::kStopped ? r.sent : -1;
}

void KelMediaAudioPusher::WorkingFunc() {
  KEL_LOG(1) << "AudioPusher thread start";
  end_ = PolledSendEnd::kDone;
  bool announced = false;
  while (Working()) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!connected_ && !Init()) {
      end_ = PolledSendEnd::kRefused;
      break;
    }

    std::shared_ptr<KelMediaFrame> frame;
    // An aborted or empty pop goes back to the loop condition, which decides whether to end.
    if (!queue_.PopFrame(frame) || !frame) continue;
    if (paused_.load()) {
      KelAudioWait::SleepWhileWorking(*this, kPausedDropMs);
      continue;
    }
    uint8_t header[kHeaderBytes];
    WriteHeader(header, static_cast<uint32_t>(frame->length), frame->timeStamp);
    // A stop in the middle of a frame may leave it cut off on the wire; the
    // connection is closed right after, so the receiver never misparses it.
    if (SendAll(header, kHeaderBytes) < kHeaderBytes) break;
    if (SendAll(frame->data, frame->length) < frame->length) break;
    g_sentFrames.fetch_add(1);
    g_sentBytes.fetch_add(static_cast<uint64_t>(kHeaderBytes + frame->length));
    if (!announced && readyCallback_) readyCallback_();
    announced = true;
  }
  connected_ = false;
  CloseSocket();
  KEL_LOG(1) << "AudioPusher thread end";
  IKelMediaConnectionClient::LossReason reason;
  if (ToLossReason(end_, &reason)) {
    KEL_LOG(2) << "audio connection to port " << port_ << " lost: " << LossReasonText(reason);
    if (lossCallback_) lossCallback_(reason);
  }
}

}  // namespace kelcast
