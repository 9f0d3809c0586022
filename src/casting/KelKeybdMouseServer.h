// The touch-back server of the maker's touch-back library, as a stand-in:
// the receiver's touches drive the PC's mouse.
//
// Owner: the casting service. It gives the server the session
// (RegistSession), opens its UDP socket (OpenSocket, before Start), starts it,
// and points the heartbeat at the receiver's touch port (StartUdpBeat) once
// the receiver has answered the touch-back request. Stop (slot 1) ends the
// thread; the destructor stops it and closes the socket.
//
// Wire (datagrams, one message each, bare DifferentProtocol encoding):
//   PC -> receiver: a header-only message, group kHeartbeatGroup, command
//     kHeartbeatCommand, a fresh sequence number, every kHeartbeatIntervalMs
//     while beating (the first one at once). It tells the receiver where to
//     send touches.
//   receiver -> PC: SDK_Control::CoordinateMessage, command = kTouchDown,
//     kTouchMove or kTouchUp, x and y in [0, 1] of the primary screen
//     (checked by KelTouchDatagram). They
//     are accepted only from the address and port the heartbeat goes to,
//     only while beating and while touch handling is on (SetTouch); anything
//     else is logged and dropped. Accepted touches go to the platform's
//     input injection as mouse moves and left-button presses.
//
// Threads: the server's own thread receives and beats; every other operation
// may come from any thread.
#pragma once

#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "casting/KelTouchDatagram.h"
#include "frame/Thread.h"
#include "kelcast/message/MessageRegistry.h"
#include "platform/net/UdpService.h"

namespace kelcast {

class IKelMediaPlaySession;

class KelKeybdMouseServer : public Thread {
 public:
  static constexpr uint8_t kHeartbeatGroup = MessageGroup::kAVStream;
  static constexpr uint8_t kHeartbeatCommand = 81;
  static constexpr int kHeartbeatIntervalMs = 1000;
  static constexpr uint8_t kTouchDown = KelTouchDatagram::kTouchDown;
  static constexpr uint8_t kTouchMove = KelTouchDatagram::kTouchMove;
  static constexpr uint8_t kTouchUp = KelTouchDatagram::kTouchUp;

  KelKeybdMouseServer();
  ~KelKeybdMouseServer() override;

  void RegistSession(IKelMediaPlaySession* session) { session_.store(session); }
  // The UDP socket; see UdpService::OpenSocket. Before Start.
  UdpService& Udp() { return udp_; }

  bool Start() override;  // slot 0: false without a socket or when running
  void Stop() override;   // slot 1

  // Heartbeats to `receiver` (an AF_INET address with the touch port).
  void StartUdpBeat(const sockaddr_in& receiver);
  void StopUdpBeat();
  bool Beating() const;
  // Touch handling on (the default) or off; heartbeats go on either way.
  void SetTouch(bool on) { touchOn_.store(on); }
  bool TouchOn() const { return touchOn_.load(); }
  // The host's hint about a touch point; kept for LastJudge.
  void JudgeTouchInfo(double x, double y, long value);
  struct Judge {
    double x = 0;
    double y = 0;
    long value = 0;
  };
  Judge LastJudge() const;

  // Counters for tests.
  int HeartbeatsSent() const { return heartbeats_.load(); }
  int TouchesInjected() const { return touches_.load(); }
  int DatagramsDropped() const { return dropped_.load(); }

 protected:
  void WorkingFunc() override;
  void StopBlocking() override;

 private:
  using Clock = std::chrono::steady_clock;

  void SendHeartbeat(const sockaddr_in& to);
  void ReceiveOne();
  void Inject(const KelTouchDatagram::Touch& touch);

  std::atomic<IKelMediaPlaySession*> session_{nullptr};
  UdpService udp_;
  SocketWakeup wakeup_;  // woken by StopBlocking and StartUdpBeat
  mutable std::mutex mutex_;    // guards receiver_, beating_, judge_
  sockaddr_in receiver_{};
  bool beating_ = false;
  Judge judge_;
  std::atomic<bool> touchOn_{true};
  std::atomic<int> heartbeats_{0};
  std::atomic<int> touches_{0};
  std::atomic<int> dropped_{0};
};

}  // namespace kelcast
