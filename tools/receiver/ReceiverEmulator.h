// A receiving display on 127.0.0.1, for tests and the demo: the one peer every
// service is tested against.
//
// It listens on a control port and serves every control connection on its own
// thread (at most kMaxConnections at once; one more is refused with a log
// line), records every message it receives, sends whatever a test asks, and
// answers requests from a script. By default it answers a start request
// (group 6, command 2) with a MediaPortMessage (command 102) carrying the
// request's sequence number, the configured result and the media ports.
// Answers go back on the connection the request came from; Send, Connected
// and DropConnection use the most recent connection still open. A connection
// that stops in the middle of a frame for longer than the stall time-out
// (SetStallTimeoutMs) is closed; one that is idle between frames is not.
//
// Threads: an accept thread plus one thread per connection; Send, the
// accessors and the script setters may be called from any thread. Shutdown
// shuts every socket down (waking the threads), joins them and closes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/Thread.h"
#include "platform/net/SocketWakeup.h"
#include "platform/net/WinSock.h"
#include "tools/receiver/AudioStreamReceiver.h"
#include "tools/receiver/CongestionFeedbackSender.h"
#include "tools/receiver/RemoteControlReceiver.h"
#include "tools/receiver/VideoStreamReceiver.h"

namespace kelcast {

namespace SDK_Message {
class MessageHeader;
}

class ReceiverEmulator : public Thread {
 public:
  using Message = std::shared_ptr<SDK_Message::MessageHeader>;
  // Returns the answers to send for a received message (may be empty).
  using Responder = std::function<std::vector<Message>(const Message&)>;

  struct MediaPorts {
    int32_t video = 0;
    int32_t audio = 0;
    int32_t ctcp = 0;
  };

  ReceiverEmulator();
  ~ReceiverEmulator() override;

  // Listens on 127.0.0.1:port (0 = any free port) and starts the thread.
  bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  void Shutdown();

  // The start answer: result (1 accepts; negative refuses), the version byte
  // (63 or more announces congestion control) and the ports it names.
  void SetStartAnswer(int32_t result, uint8_t version, MediaPorts ports);
  void SetAnswerStart(bool on) { answerStart_.store(on); }
  // Opens a video and an audio port that decode what arrives and names them in
  // the start answer. The video port expects the long header when the
  // announced version (SetStartAnswer) is 63 or more. Call before the host
  // sends its start request; false when a port cannot be opened.
  bool OpenMediaPorts();
  VideoStreamReceiver* Video() { return video_.get(); }
  AudioStreamReceiver* Audio() { return audio_.get(); }
  // Opens the congestion-control port, names it in the start answer and sends
  // the video port's arrivals on it. After OpenMediaPorts; false when the
  // port cannot be opened.
  bool OpenCongestionPort();
  CongestionFeedbackSender* CongestionFeedback() { return feedback_.get(); }
  // Opens the remote-control UDP port and answers control requests (group 3,
  // command 1) with a SocketPortMessage naming it (RemoteControl()->
  // SetPortAnswer changes the answer). False when the port cannot be opened.
  bool OpenRemoteControlPort();
  RemoteControlReceiver* RemoteControl() { return remoteControl_.get(); }
  // A scripted answer for (group, command), replacing the built-in one.
  void SetResponder(uint8_t group, uint8_t command, Responder responder);
  // Sees every message received (incoming true) and sent; runs on the thread
  // that received or sent it, one call at a time (it may call Send). Set
  // before Listen.
  void SetObserver(std::function<void(const Message&, bool incoming)> observer) {
    observer_ = std::move(observer);
  }

  // Runs once per control connection, on its thread, right after the answers
  // to the first message the PC sends on it: the receiver's own offers go out
  // once the PC has shown that it listens. Send from it reaches that
  // connection unless a newer one has opened meanwhile. Set before Listen.
  void SetGreeter(std::function<void()> greeter) { greeter_ = std::move(greeter); }

  static constexpr int kMaxConnections = 8;

  // True while at least one control connection is open.
  bool Connected() const { return client_.load() != INVALID_SOCKET; }
  // Sends on the most recent control connection still open; false when none is.
  bool Send(const Message& message);
  // Writes `bytes` as they are on the most recent control connection (a
  // broken frame, for tests); false when none is open.
  bool SendBytes(const std::vector<uint8_t>& bytes);
  // Closes the most recent control connection (the host sees the receiver go away).
  void DropConnection();
  // Resets the video and audio connections (the control connection stays);
  // the ports take the next connections as usual.
  void DropMediaConnections();
  // How long a connection may stay inside an incomplete frame; 10 s unless told.
  void SetStallTimeoutMs(int ms) { stallTimeoutMs_.store(ms); }

  std::vector<Message> Received() const;
  // The first received message of (group, command) not yet returned by an
  // earlier WaitFor, waiting up to timeoutMs; null on time-out.
  Message WaitFor(uint8_t group, uint8_t command, int timeoutMs);
  bool WaitForConnection(int timeoutMs);

 private:
  // One control connection. The descriptor is closed when the last holder
  // lets go, so a Send in progress never writes to a reused descriptor.
  struct Connection {
    explicit Connection(SOCKET s) : socket(s) {}
    ~Connection();
    SOCKET socket;
    std::mutex sendMutex;  // serialises writes on socket
    std::thread worker;    // joined by the accept thread or Shutdown
    std::atomic<bool> finished{false};
    // The socket is non-blocking: a Send waits for room in short steps and
    // gives up once this is set, and the reading thread waits for bytes or
    // wakeup (a shutdown alone ends neither wait on every system).
    std::atomic<bool> closing{false};
    SocketWakeup wakeup;
  };
  using ConnectionPtr = std::shared_ptr<Connection>;

  void WorkingFunc() override;
  void StopBlocking() override;
  void Serve(const ConnectionPtr& connection);
  bool SendOn(const ConnectionPtr& connection, const Message& message);
  // With the connection's send lock held.
  static bool SendWhole(Connection& connection, const std::vector<uint8_t>& bytes);
  void Answer(const ConnectionPtr& connection, const Message& message);
  Message MakeStartAnswer(const Message& request);
  void Notify(const Message& message, bool incoming);
  // Drops finished connections (joining their threads); all of them when `all`.
  void Reap(bool all);
  ConnectionPtr Latest() const;
  void UpdateLatest();  // with clientMutex_ held

  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  // The socket of the most recent open connection, INVALID_SOCKET when none.
  std::atomic<SOCKET> client_{INVALID_SOCKET};
  mutable std::mutex clientMutex_;         // guards connections_
  std::vector<ConnectionPtr> connections_;  // in the order they were accepted
  std::atomic<int> stallTimeoutMs_{10000};
  std::recursive_mutex observerMutex_;  // one observer call at a time

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::vector<Message> received_;
  std::vector<bool> taken_;
  std::map<uint16_t, Responder> responders_;
  int32_t startResult_ = 1;
  uint8_t startVersion_ = 70;
  MediaPorts ports_;
  std::atomic<bool> answerStart_{true};
  std::function<void(const Message&, bool)> observer_;  // written before the thread starts
  std::function<void()> greeter_;                       // written before the thread starts
  std::unique_ptr<VideoStreamReceiver> video_;
  std::unique_ptr<AudioStreamReceiver> audio_;
  std::unique_ptr<CongestionFeedbackSender> feedback_;
  std::unique_ptr<RemoteControlReceiver> remoteControl_;
};

}  // namespace kelcast
