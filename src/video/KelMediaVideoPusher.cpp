/*
 * Sends encoded units over one TCP connection, each behind a small header, on a single worker
 * thread. The worker connects, then pops, frames and writes units until it is stopped or a write
 * fails. Init and SendAll work on the socket, which only the worker uses while it runs, and end_
 * carries the reason for a failure to the end of the thread. The socket is closed there before a
 * loss is reported, so the callback finds the connection already gone.
 */
#include "video/KelMediaVideoPusher.h"

#include <atomic>
#include <cstring>

#include "congestion/CtcpController.h"
#include "frame/ByteOrder.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "video/KelVideoStageTimes.h"

namespace kelcast {

namespace {
constexpr int kUnsentLimitBytes = 64 * 1024;

constexpr int kExtendScreenDelayMs = 6000;

// Both totals grow only after a unit's header and payload writes have passed, so a unit whose
// write failed is not counted.
std::atomic<uint64_t> g_sentUnits{0};
std::atomic<uint64_t> g_sentBytes{0};
}  // namespace

uint64_t KelMediaVideoPusher::TotalSentUnits() { return g_sentUnits.load(); }
uint64_t KelMediaVideoPusher::TotalSentBytes() { return g_sentBytes.load(); }

KelMediaVideoPusher::KelMediaVideoPusher(unsigned short port, sockaddr address,
                                         IKelMediaStreamPlayClient* client)
    : port_(port), client_(client) {
  // The copy below reinterprets the generic address as an IPv4 one, which holds only while both
  // structs have the same size.
  static_assert(sizeof(sockaddr) == sizeof(sockaddr_in), "16-byte IPv4 address");
  std::memcpy(&address_, &address, sizeof address_);
}

KelMediaVideoPusher::~KelMediaVideoPusher() {
  // The worker is told to end, woken from the queue and joined before the socket is touched, since
  // the socket has no lock.
  StopWorking();
  AbortFrames();
  Stop();
  CloseSocket();
}

void KelMediaVideoPusher::CloseSocket() {
  if (socket_ != INVALID_SOCKET) closesocket(socket_);
  // Resetting the handle makes a second call harmless: the worker closes on its way out and the
  // destructor calls this again.
  socket_ = INVALID_SOCKET;
}

bool KelMediaVideoPusher::Init() {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  if (SetNoDelay(s) != 0) {
    closesocket(s);
    return false;
  }
  // A stalled path must show as a socket that takes no more bytes (the
  // stall limit), and what waits in the kernel is latency anyway.
  SocketBuilder::LimitUnsentBytes(s, kUnsentLimitBytes);
  unsigned long nonBlocking = 1;
  // A blocking socket would hold a stop up in connect or send for as long as
  // the peer likes: give up instead.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    KEL_LOG(3) << "set non-block error " << WSAGetLastError() << ", video pusher not started";
    closesocket(s);
    return false;
  }

  // Family and port are overwritten, so of the address given to the constructor the IP is what
  // counts; the port comes from port_.
  address_.sin_family = AF_INET;
  address_.sin_port = htons(port_);
  // A non-blocking connect normally reports WSAEWOULDBLOCK while it is still under way, which
  // counts as success here. A refusal that arrives later shows up in the first SendAll.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address_), sizeof address_) != 0 &&
      WSAGetLastError() != WSAEWOULDBLOCK) {
    // Given up: the first write finds no socket and ends the thread.
    closesocket(s);
    return false;
  }
  // Set only on success, so after a failed Init there is no handle left to close.
  socket_ = s;
  KEL_LOG(1) << "Init video pusher successfully, port:" << port_;
  return true;
}

int KelMediaVideoPusher::SendAll(const uint8_t* buffer, int length) {
  const PolledSendResult r =
      SendAllWatched(socket_, buffer, length, [this] { return Working(); }, stallTimeoutMs_);
  // On a stop the count may be short of length and end_ stays kDone, which keeps a stop from
  // looking like a lost connection. Other endings are kept in end_ and give -1.
  if (r.end == PolledSendEnd::kDone || r.end == PolledSendEnd::kStopped) return r.sent;
  end_ = r.end;
  return -1;
}

void KelMediaVideoPusher::WorkingFunc() {
  KEL_LOG(1) << "VideoPusher thread start";
  end_ = PolledSendEnd::kDone;
  int sentInWindow = 0;
  int64_t windowStart = MediaClock::NowMs();
  int sinceCallback = 0;
  int64_t lastSent = MediaClock::NowMs();
  bool announced = false;

  if (extendScreen_.load()) {
    // The companion screen needs time to appear; the wait still ends on a stop.
    const int64_t until = MediaClock::NowMs() + kExtendScreenDelayMs;
    while (Working() && MediaClock::NowMs() < until) Sleep(25);
  }
  // kRefused both keeps the send loop from starting and is the reason handed to ToLossReason at
  // the end.
  if (Working() && !Init()) end_ = PolledSendEnd::kRefused;

  CtcpController& ctcp = CtcpController::GetInstance();
  while (Working() && end_ == PolledSendEnd::kDone) {
    // While paused nothing is popped, so units stay in the queue, and the stop flag is still
    // checked every 25 ms.
    if (paused_.load()) {
      Sleep(25);
      continue;
    }
    std::shared_ptr<VideoEncodedFrame> unit;
    if (!PopFrame(unit)) {
      KEL_LOG(1) << "Pusher PopFrame failed";
      Sleep(25);
      continue;
    }
    const int64_t takenUs = MediaClock::NowUs();
    const int64_t now = takenUs / 1000;
    if (now - lastSent > 3000) KEL_LOG(1) << "push frame times exceed 3 second";

    // A negative size counts as 0; such a unit still goes out as a header with length 0.
    const uint32_t length = static_cast<uint32_t>(unit->size > 0 ? unit->size : 0);
    uint8_t header[12];
    int headerBytes;
    // Asked for each unit, so the header form follows the controller's current answer. The length
    // field covers the payload alone, while the controller is given the header too: a 1000-byte
    // unit is written as 1000 and reported as 1012.
    if (ctcp.GetIsSupportCtcp()) {
      if (ctcpEnabled_.load())
        ctcp.SendCtcpData(sequence_, static_cast<int>(length) + 12, unit->timeStamp);
      ByteOrder::PutBigEndian32(header, length);
      ByteOrder::PutBigEndian32(header + 4, sequence_);
      ByteOrder::PutBigEndian32(header + 8, unit->timeStamp);
      // Advances with each long header, whether or not ctcpEnabled_ let the unit be reported to
      // the controller.
      ++sequence_;
      headerBytes = 12;
    } else {
      ByteOrder::PutBigEndian32(header, length);
      ByteOrder::PutBigEndian32(header + 4, unit->timeStamp);
      headerBytes = 8;
    }
    // SendAll gives -1 on a failure and 0 when a stop came before any byte was taken; both end the
    // thread.
    if (SendAll(header, headerBytes) <= 0) break;
    // An empty payload must skip the call, because its count of 0 would be read as an end.
    if (length > 0 && SendAll(unit->data, static_cast<int>(length)) <= 0) break;

    // Timed from after PopFrame, so it covers the writes and not the wait for a unit.
    KelVideoStageTimes::Record(KelVideoStageTimes::kSend, MediaClock::NowUs() - takenUs);
    g_sentUnits.fetch_add(1);
    g_sentBytes.fetch_add(static_cast<uint64_t>(headerBytes) + length);
    if (!announced && readyCallback_) readyCallback_();
    announced = true;
    lastSent = MediaClock::NowMs();
    ++sentInWindow;
    // Checked only after a sent unit, so with sparse units the window can run well past 5 s.
    if (lastSent - windowStart > 5000) {
      KEL_LOG(1) << "Push " << sentInWindow << " frames in 5s";
      sentInWindow = 0;
      windowStart = lastSent;
    }
    if (++sinceCallback > 80) {
      sinceCallback = 0;
      if (tcpStatusCallback_) tcpStatusCallback_();
    }
  }

  // Closed before the callback, on each way out of the loop.
  CloseSocket();
  KEL_LOG(1) << "VideoPusher thread end";
  IKelMediaConnectionClient::LossReason reason;
  // reason is read only when ToLossReason returns true.
  if (ToLossReason(end_, &reason)) {
    KEL_LOG(2) << "video connection to port " << port_ << " lost: " << LossReasonText(reason);
    if (lossCallback_) lossCallback_(reason);
  }
}

}  // namespace kelcast
