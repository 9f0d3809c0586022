/*
 * Plays the sending end of a screen stream: it answers requests through the emulator and serves
 * encoded bar pictures over TCP, one client at a time. Attach opens the port, installs the
 * responder that names it and starts the worker. The worker accepts a client, runs Stream, waits
 * for the peer to close and then accepts again. Setters leave their wishes in fields under mutex_,
 * which the worker reads between pictures, and changed_ wakes both the pacing wait and callers
 * waiting on the counters.
 */
#include "tools/receiver/ReverseScreenSource.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "kelcast/message/MessageRegistry.h"
#include "kelcast/message/SdkDesktop.h"
#include "kelcast/message/SdkMessage.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/ReceiverEmulator.h"
#include "tools/receiver/ReverseScreenPattern.h"

namespace kelcast {

namespace {
constexpr uint8_t kRequestCommand = 1;
constexpr uint8_t kAnswerCommand = 101;
constexpr uint8_t kCancelCommand = 5;
constexpr uint8_t kQuitCommand = 103;

// Xorshift generator: the same seed repeats the same chunk sizes. A state of 0 would stay 0 for
// good, which is why Stream replaces a zero seed with 1.
uint32_t NextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}
}  // namespace

ReverseScreenSource::ReverseScreenSource() = default;

ReverseScreenSource::~ReverseScreenSource() {
  // The responder captures this, so it is removed before the object is gone.
  Shutdown();
  // The emulator outlives the source; requests after this go unanswered.
  if (emulator_) emulator_->SetResponder(MessageGroup::kDesktop, kRequestCommand, nullptr);
}

void ReverseScreenSource::Configure(const Settings& settings) { settings_ = settings; }

bool ReverseScreenSource::Attach(ReceiverEmulator& emulator) {
  emulator_ = &emulator;
  // Opened before the responder is installed, because the answer carries port_.
  listener_ = SocketBuilder::Listen("127.0.0.1", 0, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "reverse screen source cannot open its stream port";
    return false;
  }
  emulator.SetResponder(MessageGroup::kDesktop, kRequestCommand, [this](const ReceiverEmulator::Message& request) {
    std::vector<ReceiverEmulator::Message> answers;
    // An empty list leaves the request unanswered.
    if (!answering_.load()) return answers;
    auto answer = std::make_shared<SDK_Desktop::RDResponseMessage>();
    answer->group = MessageGroup::kDesktop;
    answer->command = kAnswerCommand;
    answer->sequence = request->sequence;
    {
      // One lock for both fields, so result and reason come from the same SetAnswer call. The
      // settings are read without it, hence Configure before Attach.
      std::lock_guard<std::mutex> lock(mutex_);
      answer->result = result_;
      answer->failReason = failReason_;
    }
    answer->port = port_;
    answer->width = settings_.width;
    answer->height = settings_.height;
    answers.push_back(answer);
    return answers;
  });
  return Start();
}

void ReverseScreenSource::Shutdown() {
  Stop();
  if (listener_ != INVALID_SOCKET) {
    closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }
}

// Shuts the sockets down without closing them, so calls blocked on them return while the handles
// stay valid; the worker closes the client and Shutdown the listener. The notify ends Stream's
// pacing wait.
void ReverseScreenSource::StopBlocking() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ != INVALID_SOCKET) ::shutdown(listener_, kShutdownBoth);
  if (client_ != INVALID_SOCKET) ::shutdown(client_, kShutdownBoth);
  changed_.notify_all();
}

void ReverseScreenSource::SetAnswer(int32_t result, const std::string& failReason) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
  failReason_ = failReason;
}

void ReverseScreenSource::SetSilent(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  silent_ = on;
  changed_.notify_all();
}

void ReverseScreenSource::CloseStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The worker still owns the socket: its next send fails or PeerClosed sees the end, and it does
  // the closing. Without a client nothing happens.
  if (client_ != INVALID_SOCKET) ::shutdown(client_, kShutdownBoth);
}

void ReverseScreenSource::SendOversizedPacket(int32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Holds one request: a second call before the next picture replaces the first, and zero or a
  // negative length sends nothing.
  oversized_ = length;
}

bool ReverseScreenSource::SendCancel() {
  auto cancel = std::make_shared<SDK_Message::MessageHeader>();
  cancel->group = MessageGroup::kDesktop;
  cancel->command = kCancelCommand;
  // False before Attach, when there is no emulator to send through.
  return emulator_ && emulator_->Send(cancel);
}

bool ReverseScreenSource::SendQuit(int32_t reason) {
  auto quit = std::make_shared<SDK_Message::CloseResponseMessage>();
  quit->group = MessageGroup::kDesktop;
  quit->command = kQuitCommand;
  quit->reason = reason;
  return emulator_ && emulator_->Send(quit);
}

uint32_t ReverseScreenSource::TimestampOf(int n) const {
  // Computed from n and not summed up, so rounding does not drift: at 30 fps pictures 0 to 3 carry
  // 7000, 7033, 7066 and 7100.
  return kFirstTimestamp + static_cast<uint32_t>(n) * 1000u / static_cast<uint32_t>(settings_.fps);
}

int ReverseScreenSource::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int ReverseScreenSource::PicturesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pictures_;
}

template <typename Pred>
bool ReverseScreenSource::WaitUntil(int timeoutMs, Pred pred) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held and is tested before any waiting; the result is false if
  // it still fails at the timeout.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool ReverseScreenSource::WaitForConnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return connections_ >= count; });
}

bool ReverseScreenSource::WaitForPictures(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return pictures_ >= count; });
}

std::vector<ReverseScreenSource::SendTime> ReverseScreenSource::SendTimes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sendTimes_;
}

bool ReverseScreenSource::WaitForPeerClosed(int timeoutMs) const {
  // peerOpen_ starts out false, so before the first connection this returns true at once; wait for
  // the connection first.
  return WaitUntil(timeoutMs, [&] { return !peerOpen_; });
}

bool ReverseScreenSource::SendChunked(SOCKET client, const uint8_t* bytes, size_t size,
                                      uint32_t& rng) {
  size_t done = 0;
  while (done < size && Working()) {
    // Gives 1 to maxChunk bytes, so maxChunk must be at least 1; the last chunk is cut to what is
    // left.
    size_t chunk = 1 + NextRandom(rng) % static_cast<uint32_t>(settings_.maxChunk);
    if (chunk > size - done) chunk = size - done;
    size_t sent = 0;
    // A send may take part of the chunk, so the rest is offered again until the chunk is out.
    while (sent < chunk) {
      const int n = SocketSend(client, bytes + done + sent, static_cast<int>(chunk - sent), 0);
      if (n < 0 && WSAGetLastError() == WSAEINTR) continue;
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    done += chunk;
  }
  // False when a stop interrupted the data partway, which ends the stream just as a failed send
  // does.
  return done == size;
}

bool ReverseScreenSource::PeerClosed(SOCKET client, int timeoutMs) {
  pollfd p{client, POLLIN, 0};
  const int n = SocketPoll(&p, 1, timeoutMs);
  // An interrupted poll says nothing about the peer; other poll errors count as closed.
  if (n < 0) return WSAGetLastError() != WSAEINTR;
  if (n == 0) return false;
  char sink[4096];
  // Zero is an orderly close and a negative value an error; both mean the connection is over.
  // Received bytes are dropped.
  return SocketReceive(client, sink, sizeof sink, 0) <= 0;
}

void ReverseScreenSource::Stream(SOCKET client) {
  ReverseScreenPattern pattern(settings_.width, settings_.height, settings_.fps,
                               settings_.keyInterval);
  if (!pattern.Open()) {
    KEL_LOG(3) << "reverse screen source cannot open its encoder";
    return;
  }
  uint32_t rng = settings_.seed ? settings_.seed : 1;
  const auto period = std::chrono::microseconds(1000000 / settings_.fps);
  auto next = std::chrono::steady_clock::now();
  for (int n = 0; Working(); ++n) {
    if (settings_.frameLimit > 0 && n >= settings_.frameLimit) break;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The predicate lets a stop end the wait early, while other notifications, such as
      // SetSilent's, do not send a picture ahead of time.
      changed_.wait_until(lock, next, [this] { return !Working(); });
    }
    // Silent: watch the connection in short slices, so a PC that gives up is seen.
    bool closed = false;
    while (Working() && !closed) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!silent_) break;
      }
      closed = PeerClosed(client, 100);
    }
    if (!Working() || closed) break;
    next += period;
    const auto now = std::chrono::steady_clock::now();
    // n does not advance during silence either, so timestamps continue without a gap however long
    // the pause was.
    if (next < now) next = now;  // after silence, no burst of catch-up pictures

    int32_t oversized;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken and cleared in one step, so one request yields one packet.
      oversized = oversized_;
      oversized_ = 0;
    }
    if (oversized > 0) {
      std::vector<uint8_t> filler(1 << 20, 0);
      std::vector<uint8_t> header;
      ReverseScreenPattern::AppendHeader(header, oversized, TimestampOf(n));
      bool ok = SendChunked(client, header.data(), header.size(), rng);
      // Sends the filler in pieces of up to 1 MiB: 2.5 MiB takes at least three sends. A stop ends
      // this loop by shutting the socket down, which makes the send fail.
      for (int32_t left = oversized; ok && left > 0;) {
        const int32_t part = std::min<int32_t>(left, static_cast<int32_t>(filler.size()));
        const int sent = SocketSend(client, filler.data(), part, 0);
        if (sent < 0 && WSAGetLastError() == WSAEINTR) continue;
        ok = sent > 0;
        left -= std::max(sent, 0);
      }
      if (!ok) break;
    }
    std::vector<uint8_t> bytes;
    const std::vector<uint8_t> unit = pattern.Encode(n);
    if (unit.empty()) break;
    ReverseScreenPattern::AppendPacket(bytes, unit, TimestampOf(n));
    // With emptyEvery 5 an empty packet follows pictures 4, 9 and 14, with lengths 0, -1 and 0. It
    // shares the picture's buffer, so lastByteUs includes it.
    if (settings_.emptyEvery > 0 && n % settings_.emptyEvery == settings_.emptyEvery - 1) {
      // Alternate a zero and a negative length: both are empty packets.
      ReverseScreenPattern::AppendHeader(bytes, (n / settings_.emptyEvery) % 2 ? -1 : 0,
                                         TimestampOf(n));
    }
    SendTime times;
    // Taken after encoding, so the interval covers the sending alone.
    times.firstByteUs = MediaClock::NowUs();
    if (!SendChunked(client, bytes.data(), bytes.size(), rng)) break;
    times.lastByteUs = MediaClock::NowUs();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // pictures_ runs on across connections, while sendTimes_ starts afresh with a new one.
      ++pictures_;
      if (sendTimes_.size() < kTimedPictures) sendTimes_.push_back(times);
    }
    changed_.notify_all();
  }
}

void ReverseScreenSource::WorkingFunc() {
  KEL_LOG(1) << "ReverseScreenSource thread start";
  while (Working()) {
    // Waits in 200 ms slices so that a stop is noticed without a client.
    SOCKET c = SocketBuilder::AcceptWithin(listener_, 200);
    if (c == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Published so that StopBlocking and CloseStream can reach the connection.
      client_ = c;
      peerOpen_ = true;
      sendTimes_.clear();
      ++connections_;
    }
    changed_.notify_all();
    Stream(c);
    // Wait for the PC to close (or a stop) so tests can see it go; a silent
    // or finished stream keeps the connection open meanwhile.
    while (Working() && !PeerClosed(c, -1)) {
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Cleared and closed under one lock: otherwise another thread could shut down a handle that
      // had already been closed and perhaps reused.
      client_ = INVALID_SOCKET;
      peerOpen_ = false;
      closesocket(c);
    }
    changed_.notify_all();
  }
  KEL_LOG(1) << "ReverseScreenSource thread end";
}

}  // namespace kelcast
