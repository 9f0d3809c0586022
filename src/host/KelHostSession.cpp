/*
 * Runs the control connection to the receiver: Connect opens the socket and starts a thread that
 * reads bytes, lets the codec cut them into messages and hands each to the handlers of its group.
 * Sending happens on the caller's thread, one whole frame at a time under sendMutex_, which also
 * guards the closing of the socket. Handlers and the receiver name have a lock of their own.
 * Handlers should be registered before Connect, since a message that finds none for its group goes
 * to the unrouted handler or is dropped.
 */
#include "host/KelHostSession.h"

#include <cstring>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "frame/config/KelConfigStore.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkFileTransport.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/net/SendAllPolled.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

KelHostSession::KelHostSession() = default;

KelHostSession::~KelHostSession() { Disconnect(); }

bool KelHostSession::Connect(const std::string& ip, uint16_t port, int timeoutMs) {
  // Ends an earlier connection and its thread first, so that connection_ is not replaced while
  // they still use it.
  Disconnect();
  sockaddr_in address{};
  if (!SocketBuilder::ParseAddress(ip, port, &address)) {
    KEL_LOG(3) << "control connection: \"" << ip << "\" is not an IPv4 address";
    return false;
  }
  if (!wakeup_.Valid()) return false;
  SOCKET s = SocketBuilder::ConnectWithin(address, timeoutMs);
  if (s == INVALID_SOCKET) {
    KEL_LOG(3) << "control connection to " << ip << ":" << port << " failed";
    return false;
  }
  unsigned long nonBlocking = 1;
  // The receive loop relies on this: a read with nothing to fetch must return WSAEWOULDBLOCK and
  // not hang where the wake-up cannot reach it. Until KelTcpConnection takes the socket over, a
  // failure has to close it here.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    KEL_LOG(3) << "control connection: cannot make the socket non-blocking, error " << WSAGetLastError();
    closesocket(s);
    return false;
  }
  // The receive loop never drains the wake-up, so one left from the last stop would make each poll
  // return at once. sendStop_ is likewise still set from that stop and would end new sends early.
  wakeup_.Drain();
  sendStop_.store(false);
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Set together with connected_ under the send lock, so a sender that sees the flag there also
    // finds the connection. The thread starts afterwards because it reads the socket from this
    // object.
    connection_ = std::make_unique<KelTcpConnection>(s);
    connected_.store(true);
  }
  KEL_LOG(1) << "control connection to " << ip << ":" << port << " open";
  return Start();
}

void KelHostSession::Disconnect() {
  // Stop sets sendStop_ first, which also ends a sender waiting for room, so
  // the lock below is free soon.
  Stop();
  std::lock_guard<std::mutex> lock(sendMutex_);
  connected_.store(false);
  // The object stays (services may hold its pointer for the peer's address);
  // only the descriptor goes, and never while a sender uses it.
  if (connection_) connection_->Close();
}

void KelHostSession::StopBlocking() {
  // The flag goes first so that a sender waiting for room lets go of sendMutex_. Wake then ends
  // the poll, which has no timeout, and Shutdown ends traffic on the socket without giving up its
  // descriptor.
  sendStop_.store(true);
  wakeup_.Wake();
  if (connection_) connection_->Shutdown();
}

void KelHostSession::RegisterGroupHandler(uint8_t group, Handler handler) {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  // Handlers add up and are called in the order of registration; one registered twice gets each
  // message twice.
  handlers_[group].push_back(std::move(handler));
}

void KelHostSession::SetUnroutedHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  unrouted_ = std::move(handler);
}

void KelHostSession::SetLossHandler(LossHandler handler) {
  // The handler is called on the session's own thread, and only for a loss, not for a Disconnect.
  std::lock_guard<std::mutex> lock(handlersMutex_);
  lossHandler_ = std::move(handler);
}

std::string KelHostSession::GetReceiverName() const {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  return receiverName_;
}

void KelHostSession::SetReceiverName(const std::string& name) {
  std::lock_guard<std::mutex> lock(handlersMutex_);
  receiverName_ = name;
}

bool KelHostSession::SendMessage(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  if (!message || !connected_.load()) return false;
  // Serialised before the lock is taken, so a large message does not keep other senders waiting
  // while it is encoded.
  std::vector<uint8_t> frame = ControlFrameCodec::Encode(message);
  if (frame.empty()) {
    KEL_LOG(3) << "message " << int(message->group) << "/" << int(message->command)
               << " cannot be serialised";
    return false;
  }
  std::lock_guard<std::mutex> lock(sendMutex_);
  // Checked again because the connection may have closed between the first look and getting the
  // lock.
  if (!connected_.load() || !connection_) return false;
  SOCKET s = connection_->Socket();
  const int length = static_cast<int>(frame.size());
  const int n = SendAllPolled(s, frame.data(), length, [this] { return !sendStop_.load(); });
  if (n != length) {
    if (n >= 0) {
      KEL_LOG(2) << "control send given up: the connection is closing";
    } else {
      KEL_LOG(3) << "control send failed, error " << WSAGetLastError();
    }
    // Part of the frame may already be out, and the receiver would take a following frame for the
    // rest of it. Sending therefore stays off until the next Connect.
    connected_.store(false);
    return false;
  }
  ++sent_;
  // Runs with sendMutex_ held, so the observer must not call SendMessage or GetReceiverAddress,
  // which take the same lock.
  if (sentObserver_) sentObserver_(message);
  return true;
}

std::string KelHostSession::GetPcIdentifier() const {
  return KelConfigStore::Instance().Get("PcId", "kelcast-pc");
}

int KelHostSession::GetTouchProtocolVersion() const {
  return KelConfigStore::Instance().GetInt("TouchVersion", 1);
}

bool KelHostSession::GetReceiverAddress(KelAddress* address) const {
  if (!address) return false;
  // Shares the lock with sending, so this can wait until a send in progress is through.
  std::lock_guard<std::mutex> lock(sendMutex_);
  if (!connection_ || !connected_.load()) return false;
  *address = connection_->GetClientAddr();
  return true;
}

bool KelHostSession::SendUploadRequest(const std::vector<SDK_FileTransport::FileAttr>& files) {
  auto request = std::make_shared<SDK_FileTransport::FileUploadRequestMsg>();
  request->group = MessageGroup::kFileTransport;
  request->command = FileTransportCommand::kUploadRequest;
  request->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  // The header carries the totals: two files of 100 and 250 bytes give value1 = 2 and value2 =
  // 350. The sum is kept in 64 bits, and an empty list is still sent, with both at 0.
  request->value1 = static_cast<int32_t>(files.size());
  int64_t total = 0;
  for (const auto& f : files) total += f.size;
  request->value2 = total;
  request->files.assign(files.begin(), files.end());
  return SendMessage(request);
}

bool KelHostSession::SendTransportControl(int command) {
  auto control = std::make_shared<SDK_FileTransport::FileTransportControlMsg>();
  control->group = MessageGroup::kFileTransport;
  // The message has a command of its own that hides the header's. The qualified name sets the one
  // that tells the message type, and the plain name below sets the action asked for.
  control->SDK_Message::MessageHeader::command = FileTransportCommand::kControl;
  control->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  control->command = command;
  return SendMessage(control);
}

bool KelHostSession::EndUpload() { return SendTransportControl(kEndUpload); }
bool KelHostSession::EndDownload() { return SendTransportControl(kEndDownload); }

bool KelHostSession::AnswerDownloadOffer(int answer) {
  auto reply = std::make_shared<SDK_FileTransport::FileDownloadResponseMsg>();
  reply->group = MessageGroup::kFileTransport;
  reply->command = FileTransportCommand::kDownloadAnswer;
  reply->sequence = Kel::Singleton<Sequencer>::GetInstance()->CreateSequence();
  reply->answer = answer;
  return SendMessage(reply);
}

void KelHostSession::Route(const std::shared_ptr<SDK_Message::MessageHeader>& message) {
  std::vector<Handler> targets;
  Handler unrouted;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    auto it = handlers_.find(message->group);
    // Copied so that handlers run without the lock and may register others or read the receiver
    // name without deadlock. They run on the receiving thread, so a slow one delays the next read.
    if (it != handlers_.end()) targets = it->second;
    unrouted = unrouted_;
  }
  if (targets.empty()) {
    KEL_LOG(2) << "no service for group " << int(message->group) << ", command "
               << int(message->command) << " dropped";
    if (unrouted) unrouted(message);
    return;
  }
  for (auto& h : targets) h(message);
}

void KelHostSession::WorkingFunc() {
  KEL_LOG(1) << "HostSession thread start";
  ControlFrameCodec reader;
  // Limits a single read, not a message: the codec keeps an incomplete frame until later reads
  // finish it.
  std::vector<uint8_t> chunk(64 * 1024);
  SOCKET s = connection_->Socket();
  Loss loss = Loss::kClosed;
  while (Working()) {
    pollfd ready[2] = {{s, POLLIN, 0}, {wakeup_.Socket(), POLLIN, 0}};
    if (SocketPoll(ready, 2, -1) < 0) {
      KEL_LOG(3) << "control connection: poll failed, error " << WSAGetLastError();
      loss = Loss::kReset;
      break;
    }
    if (!Working()) break;
    // Only the wake-up fired, so there is nothing to read yet.
    if (ready[0].revents == 0) continue;
    // A reset shows as an error on the socket (an orderly end never does);
    // some systems then read it as an orderly end, and clear the error.
    if (ready[0].revents & POLLERR) {
      if (Working()) KEL_LOG(2) << "control connection reset by the receiver";
      loss = Loss::kReset;
      break;
    }
    const int n = SocketReceive(s, chunk.data(), chunk.size(), 0);
    // Neither error means a loss: the call was interrupted or the data was not there after all, so
    // the loop polls again.
    if (n < 0 && (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAEWOULDBLOCK)) continue;
    if (n <= 0) {
      loss = n == 0 ? Loss::kClosed : Loss::kReset;
      if (Working()) {
        KEL_LOG(2) << "control connection " << (n == 0 ? "closed by the receiver" : "failed")
                   << (n < 0 ? ", error " + std::to_string(WSAGetLastError()) : std::string());
      }
      break;
    }
    const bool intact = reader.Feed(chunk.data(), static_cast<size_t>(n));
    std::shared_ptr<SDK_Message::MessageHeader> message;
    // Emptied before intact is looked at, so messages that came whole ahead of a broken frame
    // still reach their handlers.
    while (reader.Next(message)) {
      ++received_;
      Route(message);
    }
    if (!intact) {
      KEL_LOG(3) << "control stream broken, closing the connection";
      loss = Loss::kBroken;
      break;
    }
  }
  connected_.store(false);
  // A Disconnect under way closes the socket itself and wants no report.
  if (!Working()) {
    KEL_LOG(1) << "HostSession thread end";
    return;
  }
  // Senders give up first, so the send lock below is free soon.
  sendStop_.store(true);
  connection_->Shutdown();
  {
    // Waits for a sender to finish with the descriptor, since a closed number could be reused for
    // another socket.
    std::lock_guard<std::mutex> lock(sendMutex_);
    connection_->Close();
  }
  LossHandler handler;
  {
    std::lock_guard<std::mutex> lock(handlersMutex_);
    handler = lossHandler_;
  }
  KEL_LOG(1) << "HostSession thread end";
  // Called last and without a lock, when the socket is closed and connected_ is false, so the
  // handler sees the session as disconnected.
  if (handler) handler(loss);
}

}  // namespace kelcast
