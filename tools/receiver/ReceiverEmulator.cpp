/*
 * Plays the receiving end of a control connection on the loopback address. The accept thread gives
 * each connection its own thread, which decodes frames, records the messages, answers them from a
 * script or with the built-in start answer, and then runs the greeter once. Two locks split the
 * state: clientMutex_ covers the connection list, while mutex_ covers the message record and the
 * script. Connections are shared pointers, so a sender can keep one while the list changes. The
 * start answer settings have to be in place before the media ports are opened, and these before
 * the congestion port.
 */
#include "tools/receiver/ReceiverEmulator.h"

#include <chrono>

#include "frame/KelLog.h"
#include "host/ControlFrameCodec.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/net/SendAllPolled.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

namespace {
constexpr uint8_t kStartRequestCommand = 2;
constexpr uint8_t kStartAnswerCommand = 102;
// Packs both bytes into one map key: group 6, command 2 becomes 0x0602.
uint16_t Key(uint8_t group, uint8_t command) { return static_cast<uint16_t>(group << 8 | command); }
}  // namespace

ReceiverEmulator::ReceiverEmulator() = default;

ReceiverEmulator::~ReceiverEmulator() { Shutdown(); }

// Port 0 lets the system choose; port_ then holds the real number. The accept thread starts only
// once the listener exists, because its loop uses it straight away.
bool ReceiverEmulator::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot listen on control port " << port;
    return false;
  }
  KEL_LOG(1) << "receiver emulator listening on 127.0.0.1:" << port_;
  return Start();
}

ReceiverEmulator::Connection::~Connection() {
  if (socket != INVALID_SOCKET) closesocket(socket);
}

// Ends the waits of the accept thread and the connection threads. The closing flag is set before
// the wake-up, so a thread that wakes finds it set and leaves its loop instead of polling again.
void ReceiverEmulator::StopBlocking() {
  if (listener_ != INVALID_SOCKET) ::shutdown(listener_, kShutdownBoth);
  std::lock_guard<std::mutex> lock(clientMutex_);
  for (const auto& c : connections_) {
    c->closing.store(true);
    c->wakeup.Wake();
    ::shutdown(c->socket, kShutdownBoth);
  }
}

bool ReceiverEmulator::OpenMediaPorts() {
  bool longHeader;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The header form is fixed here, when the receiver is built. The default version 70 selects
    // the long header, 62 would select the short one, and a later SetStartAnswer does not change a
    // receiver that already exists.
    longHeader = startVersion_ >= 63;
  }
  video_ = std::make_unique<VideoStreamReceiver>(longHeader);
  audio_ = std::make_unique<AudioStreamReceiver>();
  if (!video_->Listen(0) || !audio_->Listen(0)) {
    KEL_LOG(3) << "receiver emulator cannot open its media ports";
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ports_.video = video_->Port();
  ports_.audio = audio_->Port();
  return true;
}

bool ReceiverEmulator::OpenCongestionPort() {
  if (!video_) return false;
  feedback_ = std::make_unique<CongestionFeedbackSender>();
  if (!feedback_->Listen(0)) return false;
  CongestionFeedbackSender* feedback = feedback_.get();
  // The hook keeps a plain pointer, so feedback_ must stay in place for as long as the video
  // receiver can report arrivals.
  video_->SetArrivalHook([feedback](const VideoStreamReceiver::Unit& u) { feedback->OnArrival(u.sequence); });
  std::lock_guard<std::mutex> lock(mutex_);
  ports_.ctcp = feedback_->Port();
  return true;
}

bool ReceiverEmulator::OpenRemoteControlPort() {
  if (remoteControl_) return true;
  remoteControl_ = std::make_unique<RemoteControlReceiver>();
  if (!remoteControl_->Listen(0)) {
    // Dropping the failed receiver lets a later call try again, since an existing one makes this
    // method return true at once.
    remoteControl_.reset();
    return false;
  }
  RemoteControlReceiver* remote = remoteControl_.get();
  SetResponder(MessageGroup::kControl, 1,
               [remote](const Message& m) { return remote->AnswerPortRequest(m); });
  return true;
}

// The order matters. Stop ends the accept thread first, so no connection is added while Reap joins
// the remaining ones. Responders run on those threads and may use remoteControl_, so it is shut
// down only after the joins. The video receiver goes before feedback_, which its arrival hook
// calls. The listener is closed last, when no thread accepts on it.
void ReceiverEmulator::Shutdown() {
  Stop();
  Reap(true);
  if (remoteControl_) remoteControl_->Shutdown();
  if (video_) video_->Shutdown();
  if (feedback_) feedback_->Shutdown();
  if (audio_) audio_->Stop();
  if (listener_ != INVALID_SOCKET) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
}

void ReceiverEmulator::SetStartAnswer(int32_t result, uint8_t version, MediaPorts ports) {
  std::lock_guard<std::mutex> lock(mutex_);
  startResult_ = result;
  startVersion_ = version;
  // This replaces all three ports, including those that OpenMediaPorts and OpenCongestionPort have
  // entered, so call it before them.
  ports_ = ports;
}

void ReceiverEmulator::SetResponder(uint8_t group, uint8_t command, Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[Key(group, command)] = std::move(responder);
}

bool ReceiverEmulator::Send(const Message& message) {
  ConnectionPtr connection = Latest();
  return connection && SendOn(connection, message);
}

bool ReceiverEmulator::SendBytes(const std::vector<uint8_t>& bytes) {
  ConnectionPtr connection = Latest();
  if (!connection) return false;
  std::lock_guard<std::mutex> lock(connection->sendMutex);
  return SendWhole(*connection, bytes);
}

// True only when the whole buffer went out. The callback is what lets a send to a peer that
// stopped reading give up once closing is set.
bool ReceiverEmulator::SendWhole(Connection& connection, const std::vector<uint8_t>& bytes) {
  const int length = static_cast<int>(bytes.size());
  return SendAllPolled(connection.socket, bytes.data(), length,
                       [&connection] { return !connection.closing.load(); }) == length;
}

bool ReceiverEmulator::SendOn(const ConnectionPtr& connection, const Message& message) {
  std::vector<uint8_t> frame = ControlFrameCodec::Encode(message);
  if (frame.empty()) return false;
  {
    std::lock_guard<std::mutex> lock(connection->sendMutex);
    if (!SendWhole(*connection, frame)) return false;
  }
  // The observer is told after the send lock is released. That lock is not recursive, so an
  // observer that sends on the same connection would otherwise block itself.
  Notify(message, false);
  return true;
}

void ReceiverEmulator::Notify(const Message& message, bool incoming) {
  if (!observer_) return;
  // Recursive because an observer may call Send, which comes back here on the same thread. Other
  // threads wait for their turn.
  std::lock_guard<std::recursive_mutex> lock(observerMutex_);
  observer_(message, incoming);
}

void ReceiverEmulator::DropConnection() {
  // A shutdown, not a close: it wakes a Send blocked on a peer that stopped
  // reading (that Send holds the connection's send lock), and the descriptor
  // stays ours until the last holder of the connection lets go.
  ConnectionPtr connection = Latest();
  if (!connection) return;
  connection->closing.store(true);
  connection->wakeup.Wake();
  ::shutdown(connection->socket, kShutdownBoth);
}

void ReceiverEmulator::DropMediaConnections() {
  if (video_) video_->CloseConnection();
  if (audio_) audio_->CloseConnection();
}

// Searches from the newest connection backwards and skips finished ones that are not reaped yet.
// The returned pointer keeps the descriptor open after the lock is released.
ReceiverEmulator::ConnectionPtr ReceiverEmulator::Latest() const {
  std::lock_guard<std::mutex> lock(clientMutex_);
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
    if (!(*it)->finished.load()) return *it;
  return nullptr;
}

// Publishes the newest unfinished socket in an atomic, so that Connected and WaitForConnection can
// read it without clientMutex_. Call it after each change to the list or to a finished flag.
void ReceiverEmulator::UpdateLatest() {
  SOCKET latest = INVALID_SOCKET;
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if (!(*it)->finished.load()) {
      latest = (*it)->socket;
      break;
    }
  }
  client_.store(latest);
}

void ReceiverEmulator::Reap(bool all) {
  std::vector<ConnectionPtr> done;
  {
    std::lock_guard<std::mutex> lock(clientMutex_);
    // Compacts the list in place: unfinished connections move forward in their accepted order, and
    // the leftover slots behind them are erased.
    auto keep = connections_.begin();
    for (auto& c : connections_) {
      if (all || c->finished.load())
        done.push_back(std::move(c));
      else
        *keep++ = std::move(c);
    }
    connections_.erase(keep, connections_.end());
    UpdateLatest();
  }
  // Joined outside the lock: a finishing connection thread takes it.
  for (auto& c : done)
    if (c->worker.joinable()) c->worker.join();
}

std::vector<ReceiverEmulator::Message> ReceiverEmulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

ReceiverEmulator::Message ReceiverEmulator::WaitFor(uint8_t group, uint8_t command, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  Message found;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The predicate runs before the first wait, so a message that arrived earlier is returned at
  // once. It also marks its match as taken: with two equal requests recorded, the first call
  // returns the older and the second call the newer. Received still lists both.
  changed_.wait_until(lock, deadline, [&] {
    for (size_t i = 0; i < received_.size(); ++i) {
      if (!taken_[i] && received_[i]->group == group && received_[i]->command == command) {
        taken_[i] = true;
        found = received_[i];
        return true;
      }
    }
    return false;
  });
  return found;
}

bool ReceiverEmulator::WaitForConnection(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return client_.load() != INVALID_SOCKET; });
}

ReceiverEmulator::Message ReceiverEmulator::MakeStartAnswer(const Message& request) {
  auto answer = std::make_shared<SDK_AVStream::MediaPortMessage>();
  // One lock over all the fields keeps result, version and ports from the same SetStartAnswer call
  // together.
  std::lock_guard<std::mutex> lock(mutex_);
  answer->version = startVersion_;
  answer->group = request->group;
  answer->command = kStartAnswerCommand;
  answer->sequence = request->sequence;
  answer->result = startResult_;
  answer->videoPort = ports_.video;
  answer->audioPort = ports_.audio;
  answer->ctcpPort = ports_.ctcp;
  return answer;
}

void ReceiverEmulator::Answer(const ConnectionPtr& connection, const Message& message) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = responders_.find(Key(message->group, message->command));
    // The responder is copied and called without the lock, so it may itself call SetResponder,
    // Received or WaitFor. A scripted responder that returns no answers still suppresses the
    // built-in start answer.
    if (it != responders_.end()) responder = it->second;
  }
  std::vector<Message> answers;
  if (responder) {
    answers = responder(message);
  } else if (answerStart_.load() && message->group == MessageGroup::kAVStream &&
             message->command == kStartRequestCommand) {
    answers.push_back(MakeStartAnswer(message));
  }
  for (const auto& a : answers) SendOn(connection, a);
}

// Runs on the connection's own thread until the peer closes, the stream breaks, a frame stalls or
// closing is set. The stall time applies to each wait, not to the whole frame: with 10000 ms, a
// peer that sends one more byte every 9 s is not cut off.
void ReceiverEmulator::Serve(const ConnectionPtr& connection) {
  ControlFrameCodec reader;
  std::vector<uint8_t> chunk(64 * 1024);
  bool greeted = false;
  while (Working()) {
    // Idle between frames is normal for a control connection; only a frame
    // left half sent is given up on.
    const int wait = reader.Buffered() > 0 ? stallTimeoutMs_.load() : -1;
    pollfd p[2] = {{connection->socket, POLLIN, 0}, {connection->wakeup.Socket(), POLLIN, 0}};
    const int ready = SocketPoll(p, 2, wait);
    if (ready < 0 && WSAGetLastError() == WSAEINTR) continue;
    // Checked before the receive, because a wake-up makes poll return without any bytes on the
    // connection's socket.
    if (ready < 0 || connection->closing.load()) break;
    if (ready == 0) {
      KEL_LOG(2) << "control connection stalled inside a frame for " << wait << " ms, closing it";
      break;
    }
    const int n = SocketReceive(connection->socket, chunk.data(), chunk.size(), 0);
    if (n < 0 && (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAEWOULDBLOCK)) continue;
    if (n <= 0) break;
    const bool intact = reader.Feed(chunk.data(), static_cast<size_t>(n));
    Message message;
    // One receive may hold several frames, or only part of one. Whatever can be decoded is handled
    // before the broken-stream check below ends the connection.
    while (reader.Next(message)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(message);
        taken_.push_back(false);
      }
      // Waiters are woken before the answer is sent, so a test that returns from WaitFor cannot
      // assume that the answer has already gone out.
      changed_.notify_all();
      Notify(message, true);
      Answer(connection, message);
      if (!greeted) {
        greeted = true;
        if (greeter_) greeter_();
      }
    }
    if (!intact) {
      KEL_LOG(3) << "control stream from the host is broken, closing it";
      break;
    }
  }
}

void ReceiverEmulator::WorkingFunc() {
  KEL_LOG(1) << "ReceiverEmulator thread start";
  while (Working()) {
    // Finished threads are joined on each pass, also when the accept wait ends without a new
    // connection.
    Reap(false);
    SOCKET c = SocketBuilder::AcceptWithin(listener_, 200);
    if (c == INVALID_SOCKET) continue;
    // From here the Connection owns the descriptor.
    auto connection = std::make_shared<Connection>(c);
    if (!connection->wakeup.Valid()) continue;
    unsigned long nonBlocking = 1;
    if (ioctlsocket(c, FIONBIO, &nonBlocking) != 0) {
      KEL_LOG(3) << "control connection: cannot make the socket non-blocking, error " << WSAGetLastError();
      continue;  // the descriptor closes with `connection`
    }
    {
      std::lock_guard<std::mutex> lock(clientMutex_);
      int open = 0;
      // Finished connections that still await Reap do not count: eight listed with one finished
      // leaves room for one more.
      for (const auto& other : connections_) open += other->finished.load() ? 0 : 1;
      if (open >= kMaxConnections) {
        KEL_LOG(2) << "control connection refused: " << open << " already open";
        continue;  // the descriptor closes with `connection`
      }
      connections_.push_back(connection);
      UpdateLatest();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);  // WaitForConnection's wake-up is not lost
    }
    changed_.notify_all();
    // The thread holds its own reference, so the connection outlives its removal from the list.
    // Assigning worker after the list entry exists is fine because Reap, which joins it, runs on
    // this same thread or after it has stopped.
    connection->worker = std::thread([this, connection] {
      Serve(connection);
      {
        // The shutdown lets the peer see the end now, although the descriptor stays open until
        // Reap and any sender let go. Setting finished and updating client_ under one lock keeps
        // Latest and Connected in agreement.
        std::lock_guard<std::mutex> lock(clientMutex_);
        connection->closing.store(true);
        ::shutdown(connection->socket, kShutdownBoth);
        connection->finished.store(true);
        UpdateLatest();
      }
      {
        // Taken and released for the same reason as after accepting: a waiter is either before its
        // check or already waiting when the notification comes.
        std::lock_guard<std::mutex> lock(mutex_);
      }
      changed_.notify_all();
    });
  }
  KEL_LOG(1) << "ReceiverEmulator thread end";
}

}  // namespace kelcast
