/*
 * Plays the receiving display while a PC casts to it, on top of a ReceiverEmulator that owns the
 * control connection and the media ports. Attach opens a TCP and a UDP port on loopback, registers
 * two responders with the emulator and starts one polling thread per port. The responders build
 * their answers from fields the setters fill, while the threads record counts and datagrams that
 * the accessors and waits read; one mutex guards that state and one condition variable announces
 * changes. SendTouch depends on the UDP thread, since it sends to the address of the last
 * heartbeat. What the PC said on the control connection is filtered from the emulator's record at
 * each call.
 */
#include "tools/receiver/CastingPeer.h"

#include <chrono>

#include "frame/KelLog.h"
#include "frame/Sequencer.h"
#include "frame/Singleton.h"
#include "kelcast/message/DifferentProtocol.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkAvStream.h"
#include "kelcast/message/SdkMessage.h"
#include "kelcast/message/SdkSession.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

namespace {
constexpr uint8_t kStartRequest = 2;
constexpr uint8_t kEndOfPushing = 3;
constexpr uint8_t kDirection = 4;
constexpr uint8_t kTouchRequest = 6;
constexpr uint8_t kFill = 7;
constexpr uint8_t kSlideShow = 9;
constexpr uint8_t kCastDesktop = 101;
constexpr uint8_t kMediaPorts = 102;
constexpr uint8_t kClose = 103;
constexpr uint8_t kDisplaySize = 105;
constexpr uint8_t kTouchAnswer = 106;
constexpr uint8_t kKeyboard = 108;
constexpr uint8_t kPresentationKey = 110;
constexpr uint8_t kPreview = 111;
constexpr uint8_t kRelease = 112;
constexpr uint8_t kKeyFrame = 113;
// This command and the mirror status below belong to the session group; the other command numbers
// here go with the AV stream group. A number identifies a message only together with its group.
constexpr uint8_t kFullScreen = 5;
constexpr uint8_t kMirrorStatus = 66;
// Heartbeats come once a second; a long session keeps the most recent ones.
constexpr size_t kMaxDatagrams = 4096;
// Larger than the biggest UDP payload over IPv4 (65507 bytes), so a datagram is never cut short by
// the buffer.
constexpr size_t kMaxDatagramBytes = 64 * 1024;
// Bounds each wait in the two loops, and so how long an idle thread takes to see that running_ was
// cleared.
constexpr int kPollMs = 50;

uint32_t NewSequence() { return Kel::Singleton<Sequencer>::GetInstance()->CreateSequence(); }

template <typename T>
std::vector<std::shared_ptr<T>> Cast(const std::vector<ReceiverEmulator::Message>& messages) {
  // Keeps the order of the input and drops messages whose dynamic type is not T, so the result can
  // be shorter than the input.
  std::vector<std::shared_ptr<T>> out;
  for (const auto& m : messages)
    if (auto t = std::dynamic_pointer_cast<T>(m)) out.push_back(t);
  return out;
}
}  // namespace

CastingPeer::CastingPeer(ReceiverEmulator& emulator) : emulator_(emulator) {}

CastingPeer::~CastingPeer() { Shutdown(); }

bool CastingPeer::Attach() {
  // A second call while attached changes nothing and reports success.
  if (running_.load()) return true;
  // Media ports that the emulator already has open are reused; they are opened here only when it
  // has no video side yet.
  if (!emulator_.Video() && !emulator_.OpenMediaPorts()) return false;
  ctcpListener_ = SocketBuilder::Listen("127.0.0.1", 0, &ctcpPort_);
  if (ctcpListener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "receiver cannot open its congestion-control port";
    return false;
  }
  touchSocket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  // The port stays 0, so the system picks a free one at bind. getsockname then overwrites this
  // structure, and the touch port is read from it.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  if (touchSocket_ == INVALID_SOCKET ||
      ::bind(touchSocket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(touchSocket_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    KEL_LOG(3) << "receiver cannot open its touch port";
    // The threads have not started yet, so this only closes what was opened, the
    // congestion-control listener included.
    Shutdown();
    return false;
  }
  touchPort_ = ntohs(local.sin_port);
  {
    // Holding the mutex across VideoPort and AudioPort is fine because neither of them locks it;
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex_);
    emulator_.SetStartAnswer(startResult_, startVersion_,
                             {VideoPort(), AudioPort(), static_cast<int32_t>(ctcpPort_)});
  }
  // Both ports are known by now, so an answer can name them. The responder reads the configured
  // fields anew for each request, which is how later setter calls take effect.
  emulator_.SetResponder(MessageGroup::kAVStream, kStartRequest,
                         [this](const ReceiverEmulator::Message& m) { return AnswerStart(m); });
  emulator_.SetResponder(MessageGroup::kAVStream, kTouchRequest,
                         [this](const ReceiverEmulator::Message& m) { return AnswerTouch(m); });
  // Must come before the threads start: both loops test this flag first and would end at once if
  // it were still false.
  running_.store(true);
  ctcpThread_ = std::thread([this] { CtcpLoop(); });
  touchThread_ = std::thread([this] { TouchLoop(); });
  KEL_LOG(1) << "receiver casting side: video " << VideoPort() << ", audio " << AudioPort()
             << ", congestion control " << ctcpPort_ << ", touch " << touchPort_;
  return true;
}

// The order matters: clear the flag, join, then close, so that neither thread polls a closed
// handle. Resetting the handles makes a repeated call harmless, as when the destructor follows an
// explicit Shutdown.
void CastingPeer::Shutdown() {
  running_.store(false);
  if (ctcpThread_.joinable()) ctcpThread_.join();
  if (touchThread_.joinable()) touchThread_.join();
  if (ctcpListener_ != INVALID_SOCKET) closesocket(ctcpListener_);
  if (touchSocket_ != INVALID_SOCKET) closesocket(touchSocket_);
  ctcpListener_ = INVALID_SOCKET;
  touchSocket_ = INVALID_SOCKET;
}

void CastingPeer::SetStartAnswer(int32_t result, uint8_t version) {
  std::lock_guard<std::mutex> lock(mutex_);
  startResult_ = result;
  startVersion_ = version;
  // The video side has to expect the header form that the announced version implies: 62 selects
  // the short one, 63 and above the long one.
  if (emulator_.Video()) emulator_.Video()->SetLongHeader(version >= 63);
}

void CastingPeer::SetAnnouncedMediaPorts(uint16_t video, uint16_t audio) {
  std::lock_guard<std::mutex> lock(mutex_);
  announcedVideo_ = video;
  announcedAudio_ = audio;
}

void CastingPeer::SetDisplay(int32_t width, int32_t height, int32_t desireFps) {
  std::lock_guard<std::mutex> lock(mutex_);
  displayWidth_ = width;
  displayHeight_ = height;
  displayFps_ = desireFps;
}

void CastingPeer::SetTouchAnswer(int32_t result, int32_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  touchResult_ = result;
  touchAnswerPort_ = port;
}

// Gives 0 as long as the emulator has no video side. Takes no lock, so callers may hold mutex_.
uint16_t CastingPeer::VideoPort() const {
  return emulator_.Video() ? emulator_.Video()->Port() : 0;
}

uint16_t CastingPeer::AudioPort() const {
  return emulator_.Audio() ? emulator_.Audio()->Port() : 0;
}

std::vector<ReceiverEmulator::Message> CastingPeer::AnswerStart(
    const ReceiverEmulator::Message& request) {
  std::vector<ReceiverEmulator::Message> answers;
  auto answer = std::make_shared<SDK_AVStream::MediaPortMessage>();
  std::lock_guard<std::mutex> lock(mutex_);
  answer->version = startVersion_;
  answer->group = MessageGroup::kAVStream;
  answer->command = kMediaPorts;
  // Echoing the request's sequence lets the PC match the answer to its request.
  answer->sequence = request->sequence;
  answer->result = startResult_;
  // An announced port of 0 means no override. With 9000 set for video and 0 for audio, the answer
  // names 9000 and the real audio port.
  answer->videoPort = announcedVideo_ ? announcedVideo_ : VideoPort();
  answer->audioPort = announcedAudio_ ? announcedAudio_ : AudioPort();
  answer->ctcpPort = ctcpPort_;
  answers.push_back(answer);
  // Both dimensions must be positive, so 1920 x 0 sends no size message. When sent, it comes after
  // the port answer.
  if (displayWidth_ > 0 && displayHeight_ > 0) {
    auto size = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
    size->version = startVersion_;
    size->group = MessageGroup::kAVStream;
    size->command = kDisplaySize;
    // The size message is not a reply, so it takes a fresh number instead of the request's.
    size->sequence = NewSequence();
    size->width = displayWidth_;
    size->height = displayHeight_;
    size->keepSending = 1;
    size->desireFps = displayFps_;
    answers.push_back(size);
  }
  return answers;
}

std::vector<ReceiverEmulator::Message> CastingPeer::AnswerTouch(
    const ReceiverEmulator::Message& request) {
  auto answer = std::make_shared<SDK_AVStream::TouchbackPortMessage>();
  std::lock_guard<std::mutex> lock(mutex_);
  answer->sequence = request->sequence;
  answer->result = touchResult_;
  // Any negative value selects the real touch port. Zero is not negative and goes out as 0, which
  // lets a test answer with a zero port.
  answer->touchPort = touchAnswerPort_ < 0 ? touchPort_ : touchAnswerPort_;
  answer->version = request->version;
  answer->group = MessageGroup::kAVStream;
  answer->command = kTouchAnswer;
  return {answer};
}

// Completes the header in the caller's own message and sends it. Group and command are always
// overwritten, while version and sequence are filled in only when they are 0.
bool CastingPeer::SendWithHeader(const ReceiverEmulator::Message& message, uint8_t group,
                                 uint8_t command) {
  // Zero counts as unset: a display size given version 63 keeps it, one given 0 goes out as 70.
  if (message->version == 0) message->version = 70;
  message->group = group;
  message->command = command;
  // A touch answer keeps the sequence its caller chose, unless that is 0, which is replaced by a
  // new number.
  if (message->sequence == 0) message->sequence = NewSequence();
  return emulator_.Send(message);
}

// For commands that carry no fields of their own: the bare header is the whole message.
bool CastingPeer::SendCommand(uint8_t command) {
  return SendWithHeader(std::make_shared<SDK_Message::MessageHeader>(), MessageGroup::kAVStream,
                        command);
}

bool CastingPeer::SendDisplaySize(int32_t width, int32_t height, bool keepSending,
                                  int32_t desireFps, uint8_t version) {
  auto m = std::make_shared<SDK_AVStream::DisplaySizeMessage>();
  m->version = version;
  m->width = width;
  m->height = height;
  m->keepSending = keepSending ? 1 : 0;
  m->desireFps = desireFps;
  return SendWithHeader(m, MessageGroup::kAVStream, kDisplaySize);
}

bool CastingPeer::RequestKeyFrame() { return SendCommand(kKeyFrame); }
bool CastingPeer::SendKeyboard() { return SendCommand(kKeyboard); }
bool CastingPeer::SendRelease() { return SendCommand(kRelease); }
bool CastingPeer::SendCastDesktop() { return SendCommand(kCastDesktop); }

bool CastingPeer::SendPreview(int32_t port, int32_t width, int32_t height) {
  auto m = std::make_shared<SDK_AVStream::PreviewDisplayModeMessage>();
  m->previewPort = port;
  m->previewWidth = width;
  m->previewHeight = height;
  return SendWithHeader(m, MessageGroup::kAVStream, kPreview);
}

bool CastingPeer::SendPresentationKey(int32_t key) {
  auto m = std::make_shared<SDK_AVStream::PptOperateMessage>();
  m->key = key;
  return SendWithHeader(m, MessageGroup::kAVStream, kPresentationKey);
}

bool CastingPeer::SendClose(int32_t reason) {
  auto m = std::make_shared<SDK_Message::CloseResponseMessage>();
  m->reason = reason;
  return SendWithHeader(m, MessageGroup::kAVStream, kClose);
}

bool CastingPeer::SendTouchAnswer(uint32_t sequence, int32_t result, int32_t port) {
  auto m = std::make_shared<SDK_AVStream::TouchbackPortMessage>();
  m->sequence = sequence;
  m->result = result;
  m->touchPort = port;
  return SendWithHeader(m, MessageGroup::kAVStream, kTouchAnswer);
}

// Goes out from the touch socket itself, so the PC sees it come from the port its heartbeats go
// to. Fails until a heartbeat has been recorded.
bool CastingPeer::SendTouch(const ReceiverEmulator::Message& touch) {
  sockaddr_in to{};
  {
    // The address is copied under the lock, and serializing and sending happen outside it, so the
    // receiving thread is not held up.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!haveBeatSender_ || touchSocket_ == INVALID_SOCKET) return false;
    to = beatSender_;
  }
  auto bytes = DifferentProtocol::Serialize(touch, false);
  if (!bytes) return false;
  const int n = SocketSendTo(touchSocket_, bytes->Data(), bytes->Size(), 0,
                             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  // True means the whole datagram was handed to the network; UDP gives no word on whether it
  // arrived.
  return n >= 0 && static_cast<size_t>(n) == bytes->Size();
}

// ------------------------------------------------------------ what the PC said

std::vector<ReceiverEmulator::Message> CastingPeer::Received(uint8_t group,
                                                             uint8_t command) const {
  std::vector<ReceiverEmulator::Message> out;
  for (const auto& m : emulator_.Received())
    if (m->group == group && m->command == command) out.push_back(m);
  return out;
}

// Reads the emulator's record on each call, so a later call can return more entries. The other
// typed readers below work the same way.
std::vector<int32_t> CastingPeer::Directions() const {
  std::vector<int32_t> out;
  for (const auto& m :
       Cast<SDK_AVStream::DisplayDirectionMessage>(Received(MessageGroup::kAVStream, kDirection)))
    out.push_back(m->direction);
  return out;
}

std::vector<int> CastingPeer::Fills() const {
  std::vector<int> out;
  for (const auto& m :
       Cast<SDK_AVStream::RatioRequestMessage>(Received(MessageGroup::kAVStream, kFill)))
    out.push_back(m->fill);
  return out;
}

std::vector<int> CastingPeer::FullScreens() const {
  std::vector<int> out;
  for (const auto& m :
       Cast<SDK_Session::FullScreenMessage>(Received(MessageGroup::kSession, kFullScreen)))
    out.push_back(m->fullScreen);
  return out;
}

std::vector<int> CastingPeer::SlideShows() const {
  std::vector<int> out;
  for (const auto& m :
       Cast<SDK_AVStream::PptStatusMessage>(Received(MessageGroup::kAVStream, kSlideShow)))
    out.push_back(m->showing);
  return out;
}

std::vector<std::string> CastingPeer::MirrorStatuses() const {
  std::vector<std::string> out;
  for (const auto& m :
       Cast<SDK_Session::FlexibleMessage>(Received(MessageGroup::kSession, kMirrorStatus)))
    out.push_back(m->text);
  return out;
}

int CastingPeer::EndOfPushingCount() const {
  return static_cast<int>(Received(MessageGroup::kAVStream, kEndOfPushing).size());
}

// ------------------------------------------------------------ touch port

std::vector<CastingPeer::Datagram> CastingPeer::Datagrams() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return datagrams_;
}

// A running total that does not shrink when old datagrams are dropped, so it can exceed the number
// of heartbeats still in Datagrams.
size_t CastingPeer::HeartbeatCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heartbeats_;
}

// Compares with the total so far, not with arrivals since the call. To wait for one more, pass
// HeartbeatCount() + 1; a count already reached returns true at once.
bool CastingPeer::WaitForHeartbeats(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return heartbeats_ >= count; });
}

void CastingPeer::TouchLoop() {
  std::vector<uint8_t> buffer(kMaxDatagramBytes);
  while (running_.load()) {
    pollfd p{touchSocket_, POLLIN, 0};
    // A timeout and a poll error are treated alike: go round again and recheck running_.
    if (SocketPoll(&p, 1, kPollMs) <= 0) continue;
    Datagram d;
    int length = sizeof d.from;
    const int n = SocketReceiveFrom(touchSocket_, buffer.data(), buffer.size(), 0,
                                    reinterpret_cast<sockaddr*>(&d.from), &length);
    if (n < 0) continue;
    d.bytes.assign(buffer.begin(), buffer.begin() + n);
    // Parsing runs before the lock is taken. A datagram that does not parse is still recorded,
    // with a null message.
    d.message = DifferentProtocol::Parse(d.bytes.data(), d.bytes.size());
    const bool beat = d.message && d.message->group == kHeartbeatGroup &&
                      d.message->command == kHeartbeatCommand;
    if (!d.message) KEL_LOG(2) << "touch port: a datagram of " << n << " bytes did not parse";
    std::lock_guard<std::mutex> lock(mutex_);
    if (beat) {
      ++heartbeats_;
      haveBeatSender_ = true;
      // The latest heartbeat wins, so touches follow the PC if it starts sending from another
      // port.
      beatSender_ = d.from;
    }
    // Drops the oldest entry to make room. At one heartbeat a second and nothing else, 4096
    // entries cover about 68 minutes.
    if (datagrams_.size() >= kMaxDatagrams) datagrams_.erase(datagrams_.begin());
    datagrams_.push_back(std::move(d));
    // Waiters with different conditions share this variable, so all are woken and each rechecks
    // its own.
    changed_.notify_all();
  }
}

// ------------------------------------------------------------ congestion-control port

int CastingPeer::CtcpConnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ctcpConnections_;
}

uint64_t CastingPeer::CtcpBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ctcpBytes_;
}

// Looks at the total of accepted connections, so it also succeeds when the controller has already
// hung up.
bool CastingPeer::WaitForCtcpConnection(int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return ctcpConnections_ > 0; });
}

bool CastingPeer::WaitForCtcpBytes(uint64_t bytes, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return ctcpBytes_ >= bytes; });
}

void CastingPeer::CtcpLoop() {
  // One controller connection at a time: it only has to be accepted and read.
  uint8_t chunk[16 * 1024];
  while (running_.load()) {
    // Waits for a limited time, so the loop can notice Shutdown even if no controller ever
    // connects.
    SOCKET c = SocketBuilder::AcceptWithin(ctcpListener_, kPollMs);
    if (c == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++ctcpConnections_;
    }
    changed_.notify_all();
    while (running_.load()) {
      pollfd p{c, POLLIN, 0};
      const int ready = SocketPoll(&p, 1, kPollMs);
      // An interrupted poll is retried; other errors end this connection and return to accepting.
      if (ready < 0 && WSAGetLastError() != WSAEINTR) break;
      if (ready <= 0) continue;
      const ssize_t n = SocketReceive(c, chunk, sizeof chunk, 0);
      // Zero bytes means the peer closed its side. An interrupted or would-block read is no
      // failure and is retried by the line below.
      if (n == 0 || (n < 0 && WSAGetLastError() != WSAEINTR && WSAGetLastError() != WSAEWOULDBLOCK)) break;
      if (n < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the amount is kept; the content is overwritten by the next read. The total runs on
        // across connections.
        ctcpBytes_ += static_cast<uint64_t>(n);
      }
      changed_.notify_all();
    }
    // Reached after a hang-up, an error or a stop, so the accepted socket is closed on each way
    // out of the inner loop.
    closesocket(c);
  }
}

}  // namespace kelcast
