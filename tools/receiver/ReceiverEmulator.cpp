#include "tools/receiver/ReceiverEmulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "frame/KelLog.h"
#include "frame/message/MessageRegistry.h"
#include "frame/message/SdkAvStream.h"
#include "frame/message/SdkMessage.h"
#include "host/ControlFrameCodec.h"
#include "platform/net/SocketBuilder.h"

namespace {
constexpr uint8_t kStartRequestCommand = 2;
constexpr uint8_t kStartAnswerCommand = 102;
uint16_t Key(uint8_t group, uint8_t command) { return static_cast<uint16_t>(group << 8 | command); }
}  // namespace

ReceiverEmulator::ReceiverEmulator() = default;

ReceiverEmulator::~ReceiverEmulator() { Shutdown(); }

bool ReceiverEmulator::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot listen on control port " << port;
    return false;
  }
  KEL_LOG(1) << "receiver emulator listening on 127.0.0.1:" << port_;
  return Start();
}

void ReceiverEmulator::StopBlocking() {
  if (listener_ != INVALID_SOCKET) ::shutdown(listener_, SHUT_RDWR);
  DropConnection();
}

bool ReceiverEmulator::OpenMediaPorts() {
  bool longHeader;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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

bool ReceiverEmulator::OpenRemoteControlPort() {
  if (remoteControl_) return true;
  remoteControl_ = std::make_unique<RemoteControlReceiver>();
  if (!remoteControl_->Listen(0)) {
    remoteControl_.reset();
    return false;
  }
  RemoteControlReceiver* remote = remoteControl_.get();
  SetResponder(MessageGroup::kControl, 1,
               [remote](const Message& m) { return remote->AnswerPortRequest(m); });
  return true;
}

void ReceiverEmulator::Shutdown() {
  Stop();
  if (remoteControl_) remoteControl_->Shutdown();
  if (video_) video_->Shutdown();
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
  ports_ = ports;
}

void ReceiverEmulator::SetResponder(uint8_t group, uint8_t command, Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responders_[Key(group, command)] = std::move(responder);
}

bool ReceiverEmulator::Send(const Message& message) {
  std::vector<uint8_t> frame = ControlFrameCodec::Encode(message);
  if (frame.empty()) return false;
  std::lock_guard<std::mutex> lock(sendMutex_);
  SOCKET c = client_.load();
  if (c == INVALID_SOCKET) return false;
  size_t done = 0;
  while (done < frame.size()) {
    int n = SocketSend(c, frame.data() + done, static_cast<int>(frame.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  if (observer_) observer_(message, false);
  return true;
}

void ReceiverEmulator::DropConnection() {
  // Not under sendMutex_: a Send blocked on a peer that stopped reading holds
  // it, and this shutdown is what wakes that Send. The worker closes the
  // descriptor under clientMutex_, so it is still ours here.
  std::lock_guard<std::mutex> lock(clientMutex_);
  SOCKET c = client_.load();
  if (c != INVALID_SOCKET) ::shutdown(c, SHUT_RDWR);
}

std::vector<ReceiverEmulator::Message> ReceiverEmulator::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

ReceiverEmulator::Message ReceiverEmulator::WaitFor(uint8_t group, uint8_t command, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  Message found;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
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

void ReceiverEmulator::Answer(const Message& message) {
  Responder responder;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = responders_.find(Key(message->group, message->command));
    if (it != responders_.end()) responder = it->second;
  }
  std::vector<Message> answers;
  if (responder) {
    answers = responder(message);
  } else if (answerStart_.load() && message->group == MessageGroup::kAVStream &&
             message->command == kStartRequestCommand) {
    answers.push_back(MakeStartAnswer(message));
  }
  for (const auto& a : answers) Send(a);
}

void ReceiverEmulator::Serve(SOCKET client) {
  ControlFrameCodec reader;
  std::vector<uint8_t> chunk(64 * 1024);
  while (Working()) {
    ssize_t n = ::recv(client, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!reader.Feed(chunk.data(), static_cast<size_t>(n))) {
      KEL_LOG(3) << "control stream from the host is broken, closing it";
      break;
    }
    Message message;
    while (reader.Next(message)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(message);
        taken_.push_back(false);
      }
      changed_.notify_all();
      if (observer_) observer_(message, true);
      Answer(message);
    }
  }
}

void ReceiverEmulator::WorkingFunc() {
  KEL_LOG(1) << "ReceiverEmulator thread start";
  while (Working()) {
    SOCKET c = SocketBuilder::AcceptWithin(listener_, 200);
    if (c == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      client_.store(c);
    }
    changed_.notify_all();
    Serve(c);
    {
      std::lock_guard<std::mutex> sendLock(sendMutex_);
      std::lock_guard<std::mutex> clientLock(clientMutex_);
      client_.store(INVALID_SOCKET);
      closesocket(c);
    }
    changed_.notify_all();
  }
  KEL_LOG(1) << "ReceiverEmulator thread end";
}
