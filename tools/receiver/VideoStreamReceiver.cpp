/*
 * Accepts a video connection, cuts its bytes into units, decodes them and keeps bounded histories
 * plus running totals for other threads to read or wait on. The worker serves one client at a
 * time: Serve reads at the pace throttle_ allows, Split records a unit and passes it to the hook
 * and sinks, Decode feeds the decoder, and Picture ties a decoded picture back to its unit by
 * index. Shared state sits behind mutex_, and callbacks run on the worker with that lock released.
 */
#include "tools/receiver/VideoStreamReceiver.h"

#include <algorithm>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/SocketBuilder.h"
#include "tools/receiver/AnnexBUnitInfo.h"
#include "tools/receiver/H264UnitDecoder.h"
#include "tools/receiver/MediaUnitParser.h"

namespace kelcast {

VideoStreamReceiver::VideoStreamReceiver(bool longHeader) : longHeader_(longHeader) {}

VideoStreamReceiver::~VideoStreamReceiver() { Shutdown(); }

bool VideoStreamReceiver::Listen(uint16_t port) {
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &port_);
  if (listener_ == INVALID_SOCKET) {
    KEL_LOG(3) << "cannot listen on video port " << port;
    return false;
  }
  KEL_LOG(1) << "video receiver listening on 127.0.0.1:" << port_;
  return Start();
}

void VideoStreamReceiver::Shutdown() {
  Stop();  // the worker polls in short steps and sees the flag
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

void VideoStreamReceiver::SetArrivalHook(std::function<void(const Unit&)> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Split copies the hook for each unit, so a new one takes effect in the middle of a connection.
  arrivalHook_ = std::move(hook);
}

void VideoStreamReceiver::SetUnitSink(UnitSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Held back until the next accept, where the worker takes it over. A running connection
  // therefore keeps its sink, and the worker can call it without the lock.
  nextUnitSink_ = std::move(sink);
}

void VideoStreamReceiver::SetPictureSink(PictureSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextPictureSink_ = std::move(sink);
}

void VideoStreamReceiver::CloseConnection() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Serve sees the flag at its next pass. A request made while no client is connected has no
  // effect, because the next accept clears it.
  closeRequested_ = true;
}

void VideoStreamReceiver::WorkingFunc() {
  while (Working()) {
    // A wait of 50 ms at a time lets the loop notice a stop.
    SOCKET client = SocketBuilder::AcceptWithin(listener_, 50);
    if (client == INVALID_SOCKET) continue;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++connections_;
      closeRequested_ = false;
      unitSink_ = nextUnitSink_;
      pictureSink_ = nextPictureSink_;
      changed_.notify_all();
    }
    Serve(client);
    bool reset;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reset = closeRequested_;
    }
    // A close on demand is abrupt, as a receiver that goes away is: the
    // pusher's next write sees a reset.
    if (reset) SocketBuilder::SetAbortiveClose(client);
    closesocket(client);
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted after the close, so whoever waits for the disconnection finds the socket already
    // closed and the last pictures recorded.
    ++disconnections_;
    changed_.notify_all();
  }
}

void VideoStreamReceiver::Serve(SOCKET client) {
  // Decoder and parser are created anew for each connection, so a unit cut off by one client
  // cannot spill into the next. If the decoder is not ready, the client is closed without being
  // read.
  H264UnitDecoder decoder;
  if (!decoder.Ready()) {
    KEL_LOG(3) << "H.264 decoder unavailable";
    return;
  }
  // Append mode: several connections add to the same file, although it is closed at the end of
  // each.
  if (!dumpPath_.empty() && !dump_) dump_ = std::fopen(dumpPath_.c_str(), "ab");

  // The header form is read once here, so a change applies from the next connection.
  MediaUnitParser parser(longHeader_.load(), kMaxUnitBytes);
  uint8_t chunk[64 * 1024];
  while (Working()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closeRequested_) break;
    }
    int waitMs = 0;
    const size_t allowed = throttle_.Allowance(
        std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count(),
        &waitMs);
    // No bytes may be read yet. Leaving them in the socket lets TCP flow control slow the sender
    // down, which is how the throttle reaches the other side.
    if (allowed == 0) {
      SleepWhileWorking(waitMs);
      continue;
    }
    pollfd p{client, POLLIN, 0};
    // A short poll, so that a stop or a close request is seen on an idle connection.
    const int ready = SocketPoll(&p, 1, 20);
    if (ready < 0 && WSAGetLastError() != WSAEINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = SocketReceive(client, chunk, std::min(sizeof chunk, allowed), 0);
    if (n == 0) break;  // the pusher closed
    if (n < 0) {
      if (WSAGetLastError() == WSAEINTR || WSAGetLastError() == WSAEWOULDBLOCK) continue;
      break;
    }
    // Charges what was really received, which may be less than the allowance.
    throttle_.Consume(static_cast<size_t>(n));
    // A refused unit ends the connection, as the start of the next unit can no longer be trusted;
    // units completed before it have been handled.
    if (!Split(parser, chunk, static_cast<size_t>(n), decoder)) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++badInputs_;
      break;
    }
  }
  // Brings out pictures the decoder still holds, whichever way the loop ended.
  decoder.Flush([this](const AVFrame* p, int64_t i) { Picture(p, i); });
  if (dump_) {
    std::fclose(dump_);
    dump_ = nullptr;
  }
}

bool VideoStreamReceiver::Split(MediaUnitParser& parser, const uint8_t* data, size_t size,
                                H264UnitDecoder& decoder) {
  // A feed may hold part of a unit or several, so Next is called until it has no more. The verdict
  // is kept until the complete units have been handled.
  const bool intact = parser.Feed(data, size);
  MediaUnitParser::Unit u;
  while (parser.Next(u)) {
    Unit unit;
    unit.bytes = u.length;
    unit.sequence = u.sequence;
    unit.timeStamp = u.timeStamp;
    unit.arrivalMs = MediaClock::NowMs();
    const AnnexBUnitInfo info = AnnexBUnitInfo::Scan(u.payload, u.length);
    unit.idr = info.idr;
    unit.parameterSets = info.parameterSets;
    int index;
    std::function<void(const Unit&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = arrivalHook_;
      // The unit's number is the total before it is counted, so it runs on across connections. It
      // travels through the decoder and comes back to Picture.
      index = static_cast<int>(totals_.units);
      ++totals_.units;
      totals_.unitBytes += u.length;
      if (units_.size() >= historyLimit_) units_.pop_front();
      units_.push_back(unit);
      changed_.notify_all();
    }
    // Called without the lock, so the hook may use the accessors and setters of this object
    // without blocking on itself.
    if (hook) hook(unit);
    if (dump_ && u.length > 0) std::fwrite(u.payload, 1, u.length, dump_);
    if (unitSink_) unitSink_(unit, u.payload);
    // A unit of length 0 is recorded and shown to the hook and the sink, but there is nothing to
    // decode.
    if (u.length > 0) Decode(decoder, u.payload, u.length, index);
  }
  if (!intact) {
    KEL_LOG(3) << "video unit of " << parser.RefusedLength()
               << " bytes refused, closing the connection";
  }
  return intact;
}

void VideoStreamReceiver::Decode(H264UnitDecoder& decoder, const uint8_t* payload,
                                 uint32_t size, int unitIndex) {
  // A refused unit is counted and the stream goes on; Drain still runs for pictures that are
  // ready.
  if (!decoder.Send(payload, size, unitIndex)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++decodeErrors_;
  }
  decoder.Drain([this](const AVFrame* p, int64_t i) { Picture(p, i); });
}

void VideoStreamReceiver::Picture(const AVFrame* picture, int64_t index) {
  Frame f;
  f.width = picture->width;
  f.height = picture->height;
  f.keyFrame = picture->key_frame != 0;
  f.decodedMs = MediaClock::NowMs();
  std::unique_lock<std::mutex> lock(mutex_);
  // The unit is still in the history: pictures come out right behind it.
  const int64_t first = static_cast<int64_t>(totals_.units - units_.size());
  // Turns a running number into a history position: with 1000 units counted and 300 kept, first is
  // 700 and index 950 is units_[250]. An index outside that range leaves the unit fields of the
  // frame at their defaults.
  if (index >= first && index < static_cast<int64_t>(totals_.units)) {
    const Unit& u = units_[static_cast<size_t>(index - first)];
    f.timeStamp = u.timeStamp;
    f.bytes = u.bytes;
    f.arrivalMs = u.arrivalMs;
    f.unitIndex = static_cast<int>(index);
  }
  if (totals_.frames == 0) {
    totals_.firstStamp = f.timeStamp;
    totals_.firstDecodedMs = f.decodedMs;
  }
  ++totals_.frames;
  if (f.keyFrame) ++totals_.keyFrames;
  totals_.lastStamp = f.timeStamp;
  totals_.lastWidth = f.width;
  totals_.lastHeight = f.height;
  if (frames_.size() >= historyLimit_) frames_.pop_front();
  frames_.push_back(f);
  changed_.notify_all();
  // Released before the sink runs, so that it too may call the accessors.
  lock.unlock();
  if (pictureSink_) pictureSink_(f, picture);
}

std::vector<VideoStreamReceiver::Unit> VideoStreamReceiver::Units() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Unit>(units_.begin(), units_.end());
}

std::vector<VideoStreamReceiver::Frame> VideoStreamReceiver::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Frame>(frames_.begin(), frames_.end());
}

VideoStreamReceiver::Totals VideoStreamReceiver::GetTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copied under one lock, so the totals all belong to the same moment.
  return totals_;
}

int VideoStreamReceiver::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

int VideoStreamReceiver::Disconnections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return disconnections_;
}

int VideoStreamReceiver::BadInputs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return badInputs_;
}

int VideoStreamReceiver::DecodeErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decodeErrors_;
}

template <typename Pred>
bool VideoStreamReceiver::WaitUntil(int timeoutMs, Pred pred) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Tests the predicate under mutex_ before sleeping, so a target already reached returns at once;
  // false means the time ran out.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
}

bool VideoStreamReceiver::WaitForFrames(size_t count, int timeoutMs) const {
  // Compares the running total because frames_ stops growing at historyLimit_, and a larger count
  // would never be reached.
  return WaitUntil(timeoutMs, [&] { return totals_.frames >= count; });
}

bool VideoStreamReceiver::WaitForUnits(size_t count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return totals_.units >= count; });
}

bool VideoStreamReceiver::WaitForConnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return connections_ >= count; });
}

bool VideoStreamReceiver::WaitForDisconnections(int count, int timeoutMs) const {
  return WaitUntil(timeoutMs, [&] { return disconnections_ >= count; });
}

}  // namespace kelcast
