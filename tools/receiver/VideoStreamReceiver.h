// The receiver's video port, for tests and the demo: accepts the pusher's
// connection, splits the stream at its big-endian headers (8 bytes: length,
// time stamp; 12 bytes: length, sequence, time stamp; which one is told up
// front, as the receiver knows it from the version it announced), decodes
// every unit with FFmpeg's H.264 decoder and records what it saw.
//
// Threads: Listen starts its own accept/receive thread; every accessor and
// CloseConnection may be called from any thread. A closed connection ends the
// stream (the decoder is flushed); the next connection starts a new one.
// A unit longer than kMaxUnitBytes is bad input: logged, connection closed.
// A long demo must not grow without end: running totals cover the whole life
// of the receiver, the unit and frame records only the most recent ones.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "frame/Thread.h"
#include "platform/net/WinSock.h"
#include "tools/receiver/ReadThrottle.h"

struct AVFrame;

namespace kelcast {

class H264UnitDecoder;
class MediaUnitParser;

class VideoStreamReceiver : public Thread {
 public:
  static constexpr uint32_t kMaxUnitBytes = 8u << 20;
  static constexpr size_t kDefaultHistory = 20000;

  // One unit as it arrived.
  struct Unit {
    uint32_t sequence = 0;   // 0 with the short header
    uint32_t timeStamp = 0;
    uint32_t bytes = 0;
    int64_t arrivalMs = 0;   // MediaClock::NowMs when the unit was complete
    bool idr = false;        // carries an IDR slice
    bool parameterSets = false;  // carries SPS and PPS
  };
  // One decoded picture, joined to the unit it came from.
  struct Frame {
    uint32_t timeStamp = 0;
    int width = 0;
    int height = 0;
    bool keyFrame = false;
    uint32_t bytes = 0;
    int64_t arrivalMs = 0;
    int64_t decodedMs = 0;   // MediaClock::NowMs when the picture came out
    int unitIndex = 0;       // number of its unit, counted from 0 over all units
  };
  // Everything since the receiver was made, whatever the history keeps.
  struct Totals {
    uint64_t units = 0;
    uint64_t unitBytes = 0;
    uint64_t frames = 0;      // decoded pictures
    uint64_t keyFrames = 0;
    uint32_t firstStamp = 0;  // of the first and last decoded picture
    uint32_t lastStamp = 0;
    int64_t firstDecodedMs = 0;  // MediaClock::NowMs when the first picture came out
    int lastWidth = 0;
    int lastHeight = 0;
  };

  // Sinks run on the receiving thread and must be quick; a sink set takes
  // effect from the next connection. Every unit with its payload (Annex B),
  // before it is decoded.
  using UnitSink = std::function<void(const Unit&, const uint8_t* payload)>;
  // Every decoded picture (I420 planes in `picture`, valid during the call).
  using PictureSink = std::function<void(const Frame&, const AVFrame* picture)>;

  explicit VideoStreamReceiver(bool longHeader);
  void SetUnitSink(UnitSink sink);
  void SetPictureSink(PictureSink sink);
  // Header form of the next connection (the current one keeps its form).
  void SetLongHeader(bool on) { longHeader_.store(on); }
  ~VideoStreamReceiver() override;

  // Listens on 127.0.0.1:port (0 = any free port) and starts the thread.
  bool Listen(uint16_t port = 0);
  uint16_t Port() const { return port_; }
  // Writes every payload to `path` (the H.264 elementary stream). Before Listen.
  void SetDumpFile(const std::string& path) { dumpPath_ = path; }
  // How many unit and frame records Units() and Frames() keep (at least 1).
  // Before Listen.
  void SetHistoryLimit(size_t records) { historyLimit_ = records > 0 ? records : 1; }
  // Reads the connection no faster than kbps (0: as fast as data comes), from
  // now on, so the pusher's path slows down for real. Any thread.
  void SetReadRateKbps(int kbps) { throttle_.SetRateKbps(kbps); }
  // Called on the receiver's thread with each complete unit, before it is
  // decoded. Any thread; an empty function removes the hook.
  void SetArrivalHook(std::function<void(const Unit&)> hook);
  // Resets the current connection (an abortive close); the pusher's next
  // write fails.
  void CloseConnection();
  void Shutdown();

  // The most recent records, oldest first; the first of Units() has the
  // number Totals().units - Units().size().
  std::vector<Unit> Units() const;
  std::vector<Frame> Frames() const;
  Totals GetTotals() const;
  int Connections() const;      // accepted so far
  int Disconnections() const;   // ended so far (by either side)
  int BadInputs() const;        // connections closed for bad input
  int DecodeErrors() const;
  // Counts over all units and frames, not the history.
  bool WaitForFrames(size_t count, int timeoutMs) const;
  bool WaitForUnits(size_t count, int timeoutMs) const;
  bool WaitForConnections(int count, int timeoutMs) const;
  bool WaitForDisconnections(int count, int timeoutMs) const;

 protected:
  void WorkingFunc() override;

 private:
  void Serve(SOCKET client);
  // Feeds received bytes and handles the units completed; false on bad input.
  bool Split(MediaUnitParser& parser, const uint8_t* data, size_t size, H264UnitDecoder& decoder);
  void Decode(H264UnitDecoder& decoder, const uint8_t* payload, uint32_t size, int unitIndex);
  // One decoded picture, joined to its unit while that is still in the history.
  void Picture(const AVFrame* picture, int64_t unitIndex);
  template <typename Pred>
  bool WaitUntil(int timeoutMs, Pred pred) const;

  std::atomic<bool> longHeader_;
  uint16_t port_ = 0;
  SOCKET listener_ = INVALID_SOCKET;
  std::string dumpPath_;
  size_t historyLimit_ = kDefaultHistory;  // set before Listen
  std::FILE* dump_ = nullptr;  // worker thread only
  ReadThrottle throttle_;
  UnitSink unitSink_;          // worker thread only: the connection's copies
  PictureSink pictureSink_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::deque<Unit> units_;    // at most historyLimit_
  std::deque<Frame> frames_;  // at most historyLimit_
  Totals totals_;
  int connections_ = 0;
  int disconnections_ = 0;
  int badInputs_ = 0;
  int decodeErrors_ = 0;
  bool closeRequested_ = false;
  std::function<void(const Unit&)> arrivalHook_;  // read for each unit
  UnitSink nextUnitSink_;
  PictureSink nextPictureSink_;
};

}  // namespace kelcast
