// Receiver emulator, audio port: accepts the audio connection on 127.0.0.1,
// reads the 8-byte big-endian header (payload length, time stamp) and the raw
// AAC frame behind it, decodes it as 44 100 Hz stereo AAC without any codec
// configuration record, and records per frame the time stamp, the number of
// decoded samples and the arrival time. After a peer closes, the next
// connection is accepted (a rebuilt chain connects again).
//
// A long cast must not grow without bound: running totals cover the whole
// life of the receiver, while only the last kMaxFrameRecords frame records and
// the last kMaxHistorySeconds of decoded samples are kept.
//
// Thread-safe: the accessors may be called from any thread while the
// receiving thread runs. A frame length above kMaxFrameBytes is logged and
// closes the connection; nothing that large is ever allocated.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <deque>
#include <mutex>
#include <vector>

#include "frame/Thread.h"
#include "platform/net/WinSock.h"
#include "tools/receiver/AacFrameDecoder.h"
#include "tools/receiver/MediaUnitParser.h"

namespace kelcast {

class AudioStreamReceiver : public Thread {
 public:
  static constexpr uint32_t kMaxFrameBytes = 64 * 1024;
  static constexpr int kSampleRate = 44100;
  static constexpr int kChannels = 2;
  static constexpr size_t kMaxFrameRecords = 20000;
  static constexpr int kMaxHistorySeconds = 60;
  static constexpr size_t kMaxHistorySamples =
      static_cast<size_t>(kMaxHistorySeconds) * kSampleRate * kChannels;

  struct Frame {
    uint32_t timeStamp = 0;       // from the header
    uint32_t length = 0;          // payload bytes
    int64_t arrivalUs = 0;        // steady clock, when the payload was complete
    uint32_t decodedSamples = 0;  // interleaved stereo samples; 0 when nothing decoded
  };

  // Since the receiver was created, over every connection.
  struct Totals {
    uint64_t frames = 0;
    uint64_t payloadBytes = 0;
    uint64_t decodedSamples = 0;  // interleaved
    uint32_t firstTimeStamp = 0;  // valid when frames > 0
    uint32_t lastTimeStamp = 0;
  };

  // Sees every frame with its payload (the raw AAC frame), on the receiving
  // thread, after it was decoded. Takes effect from the next connection.
  using FrameSink = std::function<void(const Frame&, const uint8_t* payload)>;

  AudioStreamReceiver();
  ~AudioStreamReceiver() override;
  void SetFrameSink(FrameSink sink);

  // Listens on 127.0.0.1:port (0 = ephemeral) and starts the receiving thread.
  [[nodiscard]] bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_.load(); }
  void Stop() override;

  // The most recent frame records (at most kMaxFrameRecords), oldest first.
  std::vector<Frame> Frames() const;
  // Every frame that arrived, including those whose record was dropped.
  size_t FrameCount() const;
  Totals GetTotals() const;
  // The most recent decoded samples (at most kMaxHistorySeconds), in arrival
  // order, interleaved stereo.
  std::vector<int16_t> Samples() const;
  // Waits until `count` frames in all have arrived or `timeoutMs` passed.
  bool WaitForFrames(size_t count, int timeoutMs) const;
  // Resets the current connection (an abortive close); the pusher's next
  // write fails. The next connection is served as usual.
  void CloseConnection() { closeRequested_.store(true); }
  int Connections() const { return connections_.load(); }
  bool Connected() const { return connected_.load(); }
  // Connections closed because of bad input.
  int Rejected() const { return rejected_.load(); }
  int DecodeErrors() const { return decodeErrors_.load(); }

  void WorkingFunc() override;

 private:
  void Serve(SOCKET peer);
  // Feeds received bytes and handles the frames completed; false on bad input.
  bool Parse(MediaUnitParser& parser, const uint8_t* data, size_t size);
  void Record(const Frame& frame);

  SOCKET listener_ = INVALID_SOCKET;
  std::atomic<uint16_t> port_{0};
  std::atomic<bool> connected_{false};
  std::atomic<int> connections_{0};
  std::atomic<bool> closeRequested_{false};
  std::atomic<int> rejected_{0};
  std::atomic<int> decodeErrors_{0};

  FrameSink frameSink_;  // receiving thread only: the connection's copy

  // Receiving thread only.
  AacFrameDecoder decoder_;
  std::vector<int16_t> decodedScratch_;

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  // Guarded by mutex_.
  Totals totals_;
  std::deque<Frame> frames_;
  std::deque<int16_t> samples_;
  FrameSink nextFrameSink_;
};

}  // namespace kelcast
