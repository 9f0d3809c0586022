// The reverse remote control: drives the receiver with the PC's mouse, wheel
// and keyboard while the PC shows the receiver's screen.
//
// StartReverRemoteControl asks the receiver for a control port through the
// session (group 3, command 1). The receiver's SocketPortMessage (command 101)
// arrives through TryParse: result 1 stores the port, prepares a UDP socket
// aimed at the session's receiver address and that port, and tells the host
// (slot 19, OnRemoteControlPort(1, info)); any other result tells the host
// OnRemoteControlPort(0, info), closes the socket and forgets the port. A
// second accepting answer prepares a new socket and closes the old one.
//
// Every mouse, wheel and key event is then one datagram holding one message
// serialised by DifferentProtocol::Serialize(message, false), sent to the
// receiver's address only; nothing is ever read from the socket. Positions
// are mapped from the host's picture rectangle (SetYuvRect) to 0..65535:
//   x = (x - left) / width * 65535.0, y = (y - top) / height * 65535.0
// in double precision; action 29 first divides the position by the PC's
// screen size in single precision. The wheel sends its second point as x/y
// and its first as x2/y2; plain mouse messages keep x2 = y2 = 0. Mouse and
// wheel messages carry the service's own sequence, one higher each time;
// keys and keep-alives take theirs from the Sequencer. "LocalPort" is read
// from the configuration for every message ("0" when not set; a value that
// is not a decimal number gives 0 and one warning).
//
// The worker (Start, by the host once the port is known) sends a keep-alive
// (group 3, command 81) every 30 s while the port is not 0; StopUDPHeartBeat
// sets it to 0, which stops only the keep-alives. A worker started before the
// port is known ends at once.
//
// Threads: the host's threads call the operations, the session's receiving
// thread calls TryParse, the worker sends keep-alives; all are safe together.
// lock_ guards the socket and the receiver's address; every send takes it, so
// no datagram goes out on a socket another thread is closing. Host callbacks
// are made without the lock. Destruction stops the worker at once (its sleep
// wakes on stop) and closes the socket.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "frame/Thread.h"
#include "kelcast/IKelMediaPlaySession.h"
#include "kelcast/IKelMediaStreamPlayClient.h"
#include "kelcast/IKelReverseRemoteControlService.h"
#include "platform/net/WinSock.h"

namespace kelcast {

class DataBuffer;

class KelReverseRemoteControl : public IKelReverseRemoteControlService, public Thread {
 public:
  static constexpr int kKeepAliveIntervalMs = 30000;
  static constexpr int kWheelAction = 29;

  // Neither is owned; both must outlive this object. Nothing is sent and the
  // worker is not started.
  KelReverseRemoteControl(IKelMediaStreamPlayClient* client, KelMediaPlaySession* session);
  ~KelReverseRemoteControl() override;

  // Sends the control request through the session.
  void StartReverRemoteControl() override;
  // The keep-alive worker (Thread::Start).
  bool Start() override { return Thread::Start(); }

  void TryParse(const std::shared_ptr<SDK_Message::MessageHeader>& msg) override;
  void SetYuvRect(int width, int height, int left, int top) override;
  // False when the message could not be sent whole: no prepared socket yet,
  // no picture rectangle (or, for action 29, no screen size) to map with, or
  // a failed send.
  bool ReverseRemoteControl(float x, float y, int action) override;
  // `reserved` is not used.
  bool ReverseRemoteControlWheelPoint(int x1, int y1, int x2, int y2, int reserved) override;
  void StopUDPHeartBeat() override;
  // Sent whenever a socket exists, connected or not; false when the send fails.
  bool ReverseRemoteControlKeyboard(int key, int value2, int value3) override;

  // Tests only: the keep-alive interval (default kKeepAliveIntervalMs); takes
  // effect from the worker's next round.
  void SetKeepAliveIntervalForTesting(int milliseconds) { keepAliveMs_.store(milliseconds); }

 protected:
  // Stops the worker, then closes the socket. Also run by the destructor.
  void Release();

 private:
  struct Rect {
    int width;
    int height;
    int left;
    int top;
  };

  void WorkingFunc() override;
  void OnSocketPort(const std::shared_ptr<SDK_Message::MessageHeader>& msg);
  bool ConnectControlServer();
  bool SendProtocolFrame(const std::shared_ptr<SDK_Message::MessageHeader>& msg);
  std::shared_ptr<SDK_Message::MessageHeader> PackageMouseMessage(double x, double y, int action,
                                                                  int sequence, bool valid);
  // Sends to the receiver's address when a socket exists, whatever connected_ says.
  bool SendBuffer(const DataBuffer& bytes);
  bool SendLocked(const DataBuffer& bytes);
  void CloseSocketLocked();
  int NextMouseSequence();
  Rect PictureRect() const;
  // False (one warning) while the picture rectangle is empty.
  bool CanMap();
  uint32_t Timestamp() const;
  int32_t LocalPort();

  std::atomic<int> width_{0};
  std::atomic<int> height_{0};
  std::atomic<int> left_{0};
  std::atomic<int> top_{0};
  std::atomic<uint32_t> mouseSequence_{0};
  const int64_t creationTime_;
  std::atomic<uint16_t> controlPort_{0};  // 0: no keep-alive
  std::atomic<bool> connected_{false};    // written under lock_
  IKelMediaStreamPlayClient* const client_;
  KelMediaPlaySession* const session_;
  std::recursive_mutex lock_;
  SOCKET socket_ = INVALID_SOCKET;  // guarded by lock_
  sockaddr_in address_{};           // guarded by lock_: the receiver's control address
  std::atomic<int> keepAliveMs_{kKeepAliveIntervalMs};
  std::atomic<bool> localPortWarned_{false};
  std::atomic<bool> mappingWarned_{false};
};

}  // namespace kelcast
