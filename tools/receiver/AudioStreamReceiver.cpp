/*
 * Serves one loopback connection at a time on its own thread: received bytes go through a parser,
 * and each completed unit is decoded, shown to the sink and then recorded. Recording updates the
 * totals and the bounded histories under one mutex and wakes waiting callers, while the accessors
 * return copies taken under the same mutex. A request to stop or to close the connection is a flag
 * that the thread checks between short polls.
 */
#include "tools/receiver/AudioStreamReceiver.h"

#include <chrono>

#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/net/FdSet.h"
#include "platform/net/SocketBuilder.h"

namespace kelcast {

namespace {
// Bounds each wait for a connection or for data, and so how long a stop or close request can go
// unnoticed while idle.
constexpr int kPollMs = 20;

}  // namespace

AudioStreamReceiver::AudioStreamReceiver() = default;

// The thread has to be stopped here, since the members it works on are destroyed before the base
// class destructor runs.
AudioStreamReceiver::~AudioStreamReceiver() { Stop(); }

bool AudioStreamReceiver::Listen(uint16_t port) {
  if (listener_ != INVALID_SOCKET) return false;
  uint16_t bound = 0;
  listener_ = SocketBuilder::Listen("127.0.0.1", port, &bound);
  if (listener_ == INVALID_SOCKET) return false;
  port_.store(bound);
  return Start();
}

void AudioStreamReceiver::Stop() {
  Thread::Stop();  // the thread polls in short steps and sees the flag
  if (listener_ != INVALID_SOCKET) closesocket(listener_);
  listener_ = INVALID_SOCKET;
}

std::vector<AudioStreamReceiver::Frame> AudioStreamReceiver::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<Frame>(frames_.begin(), frames_.end());
}

size_t AudioStreamReceiver::FrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Taken from the totals because frames_ is capped: after 25000 frames this gives 25000 while
  // Frames() returns 20000 records.
  return static_cast<size_t>(totals_.frames);
}

AudioStreamReceiver::Totals AudioStreamReceiver::GetTotals() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return totals_;
}

std::vector<int16_t> AudioStreamReceiver::Samples() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<int16_t>(samples_.begin(), samples_.end());
}

bool AudioStreamReceiver::WaitForFrames(size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count covers the receiver's whole life, not the time since this call, so it returns at
  // once if enough frames have already arrived.
  return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return totals_.frames >= count; });
}

// Takes the samples from decodedScratch_, so it must run after a frame is decoded and before the
// next one overwrites them.
void AudioStreamReceiver::Record(const Frame& frame) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (totals_.frames == 0) totals_.firstTimeStamp = frame.timeStamp;
    ++totals_.frames;
    totals_.payloadBytes += frame.length;
    totals_.decodedSamples += frame.decodedSamples;
    totals_.lastTimeStamp = frame.timeStamp;

    frames_.push_back(frame);
    if (frames_.size() > kMaxFrameRecords) frames_.pop_front();
    samples_.insert(samples_.end(), decodedScratch_.begin(), decodedScratch_.end());
    // The cap is 60 * 44100 * 2 = 5292000 values, an even number.
    if (samples_.size() > kMaxHistorySamples) {
      // Whole sample frames, so the history stays channel-aligned.
      samples_.erase(samples_.begin(),
                     samples_.begin() + static_cast<ptrdiff_t>(samples_.size() - kMaxHistorySamples));
    }
  }
  arrived_.notify_all();
}

void AudioStreamReceiver::WorkingFunc() {
  while (Working()) {
    SOCKET peer = SocketBuilder::AcceptWithin(listener_, kPollMs);
    if (peer == INVALID_SOCKET) continue;
    // A close request left over from before this connection must not reset the new peer.
    closeRequested_.store(false);
    ++connections_;
    connected_.store(true);
    if (decoder_.Open(kSampleRate, kChannels)) {
      Serve(peer);
    } else {
      KEL_LOG(3) << "aac decoder open failed";
    }
    if (closeRequested_.load()) SocketBuilder::SetAbortiveClose(peer);
    closesocket(peer);
    connected_.store(false);
    decoder_.Close();
  }
}

void AudioStreamReceiver::SetFrameSink(FrameSink sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextFrameSink_ = std::move(sink);
}

void AudioStreamReceiver::Serve(SOCKET peer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy lets the sink be called later without holding the mutex.
    frameSink_ = nextFrameSink_;
  }
  // Created per connection, so a unit cut off by a lost connection cannot run into the next
  // stream.
  MediaUnitParser parser(false, kMaxFrameBytes);
  uint8_t chunk[16 * 1024];
  FdSet set;
  while (Working() && !closeRequested_.load()) {
    set.Reset();
    set.SetRead(peer);
    const int ready = set.SelectMilliSeconds(kPollMs);
    if (ready < 0) return;
    if (ready == 0 || !set.ReadyToRead(peer)) {
      if (set.HasException(peer)) return;
      continue;
    }
    const ssize_t n = SocketReceive(peer, chunk, sizeof chunk, 0);
    if (n <= 0) return;  // closed by the peer, or reset
    if (!Parse(parser, chunk, static_cast<size_t>(n))) {
      ++rejected_;
      return;
    }
  }
}

bool AudioStreamReceiver::Parse(MediaUnitParser& parser, const uint8_t* data, size_t size) {
  // The result is acted on only after the loop, so units completed ahead of a refused length are
  // still decoded and recorded.
  const bool intact = parser.Feed(data, size);
  MediaUnitParser::Unit unit;
  while (parser.Next(unit)) {
    Frame frame;
    frame.timeStamp = unit.timeStamp;
    frame.length = unit.length;
    frame.arrivalUs = MediaClock::NowUs();
    // A frame that fails to decode is still counted and recorded, with whatever samples came out
    // before the error.
    if (!decoder_.Decode(unit.payload, unit.length, decodedScratch_)) ++decodeErrors_;
    frame.decodedSamples = static_cast<uint32_t>(decodedScratch_.size());
    // Runs without the mutex, so the sink may call the accessors; they do not include this frame
    // yet.
    if (frameSink_) frameSink_(frame, unit.payload);
    Record(frame);
  }
  if (!intact) {
    KEL_LOG(2) << "audio frame length " << parser.RefusedLength() << " above " << kMaxFrameBytes
               << ", closing the connection";
  }
  return intact;
}

}  // namespace kelcast
