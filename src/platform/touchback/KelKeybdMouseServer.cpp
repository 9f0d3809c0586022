/*
 * Runs a worker thread that sends heartbeats to a receiver and turns the touch datagrams coming
 * back into mouse input. The thread waits in poll on the UDP socket and on a wake pipe; other
 * threads change the target and the beating flag under mutex_ and write to the pipe when the wait
 * has to end early. A datagram reaches Inject only while beating is on, when its sender is the
 * receiver, it parses and touch is switched on; failing one of these checks counts it as dropped.
 * The socket must exist before Start.
 */
#include "platform/touchback/KelKeybdMouseServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/message/DifferentProtocol.h"
#include "platform/KelPlatform.h"
#include "platform/kelutils/DisplaySetting.h"

namespace {
// recvfrom cuts a longer datagram to this size and discards the rest.
constexpr size_t kMaxDatagram = 2048;

// Both sides are in network byte order, so they compare without conversion. The port counts too:
// another socket on the same host does not match.
bool SameSender(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
}  // namespace

KelKeybdMouseServer::KelKeybdMouseServer() {
  // Non-blocking ends matter twice: the drain loop stops once the pipe is empty, and a full pipe
  // cannot hold up a writer.
  if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    KEL_LOG(3) << "pipe failed: " << std::strerror(errno);
    wakePipe_[0] = wakePipe_[1] = -1;
  }
}

KelKeybdMouseServer::~KelKeybdMouseServer() {
  // Stopping comes before the closes because the worker polls these descriptors.
  Stop();
  udp_.Close();
  for (int& fd : wakePipe_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

bool KelKeybdMouseServer::Start() {
  if (udp_.GetSocket() == INVALID_SOCKET || wakePipe_[0] < 0) {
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
  // The byte's value is unused; a readable pipe is what ends the poll. A write that fails on a
  // full pipe can be ignored, since the bytes already there wake the loop.
  if (wakePipe_[1] >= 0) {
    const char byte = 1;
    (void)!::write(wakePipe_[1], &byte, 1);
  }
}

void KelKeybdMouseServer::StartUdpBeat(const sockaddr_in& receiver) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = receiver;
    beating_ = true;
  }
  StopBlocking();  // the first beat goes at once
}

// Does not wake the worker. A pass that has already copied the flag may still send one beat.
void KelKeybdMouseServer::StopUdpBeat() {
  std::lock_guard<std::mutex> lock(mutex_);
  beating_ = false;
}

bool KelKeybdMouseServer::Beating() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return beating_;
}

// The three values are replaced together under the lock, so LastJudge cannot return a mix of two
// calls.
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
      // Works on copies so that the lock is not held during sendto or poll.
      std::lock_guard<std::mutex> lock(mutex_);
      beating = beating_;
      target = receiver_;
    }
    // A fresh start or a changed receiver gets its beat now instead of waiting out the previous
    // interval.
    if (beating && (!wasBeating || !SameSender(target, beatTarget))) nextBeat = Clock::now();
    wasBeating = beating;
    beatTarget = target;
    // Without a beat to send, poll waits until a datagram or a wake byte arrives.
    int timeoutMs = -1;
    if (beating) {
      const auto now = Clock::now();
      if (now >= nextBeat) {
        SendHeartbeat(target);
        // Counted from now rather than from the missed time, so a late wake does not cause a burst
        // of beats.
        nextBeat = now + std::chrono::milliseconds(kHeartbeatIntervalMs);
      }
      // The cast drops fractions: 0.4 ms left would become 0 and make the loop spin, and the added
      // 1 prevents that.
      timeoutMs = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(nextBeat - Clock::now()).count() + 1);
    }
    pollfd fds[2] = {{udp_.GetSocket(), POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      KEL_LOG(3) << "poll failed: " << std::strerror(errno);
      break;
    }
    // Bytes left in the pipe would make the next poll return at once.
    if (fds[1].revents & POLLIN) {
      char drain[16];
      while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    // Takes one datagram per pass; if more are queued, poll reports them again at once, and the
    // beat is checked in between.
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
  const ssize_t sent = ::sendto(udp_.GetSocket(), bytes->Data(), bytes->Size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (sent == static_cast<ssize_t>(bytes->Size())) {
    heartbeats_.fetch_add(1);
  } else {
    KEL_LOG(2) << "touch heartbeat not sent: " << std::strerror(errno);
  }
}

void KelKeybdMouseServer::ReceiveOne() {
  uint8_t buffer[kMaxDatagram];
  sockaddr_in from{};
  socklen_t fromLength = sizeof from;
  // MSG_DONTWAIT keeps the thread from blocking if the datagram poll announced is no longer there.
  const ssize_t n = ::recvfrom(udp_.GetSocket(), buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
  if (n <= 0) return;
  bool beating;
  sockaddr_in receiver;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    beating = beating_;
    receiver = receiver_;
  }
  if (!beating || fromLength < sizeof from || from.sin_family != AF_INET ||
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
  // Scales a fraction to pixels: 0.5 of 1920 is 960, while 1.0 would give 1920 and is held at
  // 1919.
  event.x = std::min(width - 1, static_cast<int>(touch.x * width));
  event.y = std::min(height - 1, static_cast<int>(touch.y * height));
  KelPlatform::Windows().InjectInput(event);
  // The move goes first because the button event is meant for that spot. An action that is neither
  // move nor down is sent as a release.
  if (touch.action != kTouchMove) {
    event.kind = KelInputEvent::kMouseButton;
    event.code = 0;  // left button
    event.down = touch.action == kTouchDown;
    KelPlatform::Windows().InjectInput(event);
  }
  touches_.fetch_add(1);
}
