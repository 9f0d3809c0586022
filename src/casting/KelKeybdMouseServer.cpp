/*
 * Tells the receiver where to send its touches and turns the touches that come back into mouse
 * input. One thread does both: each pass of WorkingFunc copies the target under mutex_, sends a
 * heartbeat if one is due, then polls the UDP socket together with the wake-up socket. ReceiveOne
 * checks a datagram's sender, format and the touch switch before Inject hands it to the platform.
 * Other threads change the target through fields under mutex_ and then wake the poll.
 */
#include "casting/KelKeybdMouseServer.h"

#include <algorithm>
#include <cstring>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/DifferentProtocol.h"
#include "platform/KelPlatform.h"
#include "platform/display/DisplaySetting.h"

namespace kelcast {

namespace {
constexpr size_t kMaxDatagram = 2048;

// Both sides stay in network byte order, which is enough for a test of equality. The port counts
// too, so another program on the receiver's machine does not match.
bool SameSender(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
}  // namespace

KelKeybdMouseServer::KelKeybdMouseServer() = default;

KelKeybdMouseServer::~KelKeybdMouseServer() {
  // The thread polls udp_, so it has to end before the socket is closed.
  Stop();
  udp_.Close();
}

bool KelKeybdMouseServer::Start() {
  if (udp_.GetSocket() == INVALID_SOCKET || !wakeup_.Valid()) {
    KEL_LOG(3) << "touch back server without a socket";
    return false;
  }
  return Thread::Start();
}

void KelKeybdMouseServer::Stop() {
  StopWorking();
  Thread::Stop();
}

void KelKeybdMouseServer::StopBlocking() {
  // While no beat runs, the poll has no time-out; without this wake-up a stop would wait until
  // some datagram arrived.
  wakeup_.Wake();
}

void KelKeybdMouseServer::StartUdpBeat(const sockaddr_in& receiver) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = receiver;
    beating_ = true;
  }
  StopBlocking();  // the first beat goes at once
}

void KelKeybdMouseServer::StopUdpBeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The thread is not woken here: a poll in progress runs out its time first, but ReceiveOne
  // rereads the flag and refuses touches from now on.
  beating_ = false;
}

bool KelKeybdMouseServer::Beating() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beating_;
}

void KelKeybdMouseServer::JudgeTouchInfo(double x, double y, long value) {
  std::lock_guard<std::mutex> lock(mutex_);
  judge_ = Judge{x, y, value};
}

KelKeybdMouseServer::Judge KelKeybdMouseServer::LastJudge() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return judge_;
}

void KelKeybdMouseServer::WorkingFunc() {
  KEL_LOG(1) << "TouchBack thread start";
  Clock::time_point nextBeat = Clock::now();
  sockaddr_in beatTarget{};
  bool wasBeating = false;
  while (Working()) {
    bool beating;
    sockaddr_in target;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      beating = beating_;
      target = receiver_;
    }
    // A start or a new target makes a beat due now. A repeated StartUdpBeat with the same target
    // keeps the running schedule.
    if (beating && (!wasBeating || !SameSender(target, beatTarget))) nextBeat = Clock::now();
    wasBeating = beating;
    beatTarget = target;
    int timeoutMs = -1;
    if (beating) {
      const auto now = Clock::now();
      if (now >= nextBeat) {
        SendHeartbeat(target);
        nextBeat = now + std::chrono::milliseconds(kHeartbeatIntervalMs);
      }
      // The cast cuts off fractions of a millisecond, hence the 1 added: with 0.4 ms left the poll
      // waits 1 ms instead of spinning with a time-out of 0.
      timeoutMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - Clock::now()).count() + 1);
    }
    pollfd fds[2] = {};
    fds[0].fd = udp_.GetSocket();
    fds[0].events = POLLIN;
    fds[1].fd = wakeup_.Socket();
    fds[1].events = POLLIN;
    const int ready = SocketPoll(fds, 2, timeoutMs);
    if (ready < 0) {
      KEL_LOG(3) << "poll failed: error " << WSAGetLastError();
      break;
    }
    if (fds[1].revents & POLLIN) wakeup_.Drain();
    // One datagram is taken per pass; if more are queued, the socket stays readable and the next
    // poll returns at once.
    if (fds[0].revents & POLLIN) ReceiveOne();
  }
  KEL_LOG(1) << "TouchBack thread end";
}

void KelKeybdMouseServer::SendHeartbeat(const sockaddr_in& to) {
  auto beat = std::make_shared<SDK_Message::MessageHeader>();
  beat->group = kHeartbeatGroup;
  beat->command = kHeartbeatCommand;
  beat->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  auto bytes = DifferentProtocol::Serialize(beat, false);
  if (!bytes) return;
  const int sent = ::sendto(udp_.GetSocket(), reinterpret_cast<const char*>(bytes->Data()),
                            static_cast<int>(bytes->Size()), 0,
                            reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent >= 0 && static_cast<size_t>(sent) == bytes->Size()) {
    heartbeats_.fetch_add(1);
  } else {
    KEL_LOG(2) << "touch heartbeat not sent: error " << WSAGetLastError();
  }
}

void KelKeybdMouseServer::ReceiveOne() {
  uint8_t buffer[kMaxDatagram];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  const int n = ::recvfrom(udp_.GetSocket(), reinterpret_cast<char*>(buffer), sizeof buffer,
                           kReceiveNoWait, reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0) return;
  bool beating;
  sockaddr_in receiver;
  {
    // Read again rather than taken from the loop's copy, since the target may have changed while
    // the thread was in poll.
    std::lock_guard<std::mutex> lock(mutex_);
    beating = beating_;
    receiver = receiver_;
  }
  if (!beating || static_cast<size_t>(fromLength) < sizeof from || from.sin_family != AF_INET ||
      !SameSender(from, receiver)) {
    char ip[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    KEL_LOG(2) << "touch datagram from " << ip << ":" << ntohs(from.sin_port)
               << " is not the receiver's; dropped";
    dropped_.fetch_add(1);
    return;
  }
  KelTouchDatagram::Touch touch;
  if (!KelTouchDatagram::Parse(buffer, static_cast<size_t>(n), &touch)) {
    dropped_.fetch_add(1);
    return;
  }
  if (!touchOn_.load()) {
    dropped_.fetch_add(1);
    return;
  }
  Inject(touch);
}

void KelKeybdMouseServer::Inject(const KelTouchDatagram::Touch& touch) {
  int width = 0, height = 0;
  DisplaySetting::GetReslution(width, height);
  if (width <= 0 || height <= 0) return;
  KelInputEvent event;
  event.kind = KelInputEvent::kMouseMove;
  // The clamp is for the far edge: at width 1920, x = 0.5 gives 960, while x = 1.0 gives 1920 and
  // is cut to 1919, the last column.
  event.x = std::min(width - 1, static_cast<int>(touch.x * width));
  event.y = std::min(height - 1, static_cast<int>(touch.y * height));
  KelPlatform::Windows().InjectInput(event);
  // The move has already gone out, so the button changes state at the touched point; a plain move
  // ends without a button event.
  if (touch.action != kTouchMove) {
    event.kind = KelInputEvent::kMouseButton;
    event.code = 0;  // left button
    event.down = touch.action == kTouchDown;
    KelPlatform::Windows().InjectInput(event);
  }
  touches_.fetch_add(1);
}

}  // namespace kelcast
