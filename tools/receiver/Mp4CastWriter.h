// Writes what a receiver got as one MP4 file: the H.264 units of the video
// port and the raw AAC frames (44 100 Hz stereo) of the audio port, muxed by
// libavformat, so ffplay and common players play the cast back.
//
// Time stamps are the wire's millisecond stamps (one time base for both
// streams), counted from the first unit or frame that arrived. A video unit's
// stamp is its presentation time; units arrive in decode order. The decode
// times follow from the presentation times and the reorder depth that the
// stream's parameter sets declare (read by FFmpeg's decoder): each unit's
// decode time is the smallest presentation time still waiting among the
// last depth + 1 units, so a stream with B-pictures is written in its own
// order. A stream that declares no reordering is shown in arrival order, and
// stamps that repeat or go back are moved just past the previous one. The
// file header needs the picture size and the parameter sets, so what arrives
// before the first decoded picture waits in memory (bounded) and is written
// then. Video units are written one behind, so each gets the duration up to
// its successor in decode order.
//
// Threads: the video and audio receivers' threads call the Add operations
// and SetVideoSize (all under one lock); Finish comes from the owner once the
// receivers are quiet, and the destructor finishes too.
#pragma once

#include <climits>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace kelcast {

class Mp4CastWriter {
 public:
  static constexpr int kSampleRate = 44100;
  static constexpr int kSamplesPerFrame = 1024;
  // Packets kept before the header can be written (about 45 s of audio).
  static constexpr size_t kMaxPending = 2000;

  // Without audio the file holds the video stream only (AddAudioFrame is ignored).
  explicit Mp4CastWriter(std::string path, bool withAudio = true);
  ~Mp4CastWriter();
  Mp4CastWriter(const Mp4CastWriter&) = delete;
  Mp4CastWriter& operator=(const Mp4CastWriter&) = delete;

  void AddVideoUnit(uint32_t stampMs, const uint8_t* data, uint32_t size, bool key);
  // The decoded picture size; the first call lets the header be written.
  void SetVideoSize(int width, int height);
  void AddAudioFrame(uint32_t stampMs, const uint8_t* data, uint32_t size);

  // Writes what is held and the trailer, and closes the file. False when no
  // header could be written (no decoded picture) or a write failed.
  bool Finish();

  const std::string& Path() const { return path_; }
  uint64_t VideoPackets() const;
  uint64_t AudioPackets() const;
  // The reorder depth the stream declared (0 until parameter sets arrived).
  int ReorderDepth() const;

 private:
  struct Pending {
    bool video;
    uint32_t stampMs;
    bool key;
    std::vector<uint8_t> bytes;
  };

  bool Open();  // caller holds mutex_
  void WriteVideo(uint32_t stampMs, const uint8_t* data, uint32_t size, bool key);
  void WriteAudio(uint32_t stampMs, const uint8_t* data, uint32_t size);
  void FlushHeldVideo(int64_t nextDts);  // INT64_MIN: none follows
  void Write(AVPacket* packet, AVStream* stream, int64_t timeBaseDen);
  int64_t Relative(uint32_t stampMs);

  const std::string path_;
  const bool withAudio_;
  mutable std::mutex mutex_;  // guards everything below
  AVFormatContext* format_ = nullptr;
  AVStream* video_ = nullptr;
  AVStream* audio_ = nullptr;
  bool opened_ = false;
  bool finished_ = false;
  bool failed_ = false;
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> parameterSets_;  // SPS and PPS, Annex B
  std::deque<Pending> pending_;
  bool haveOrigin_ = false;
  uint32_t originMs_ = 0;
  AVPacket* heldVideo_ = nullptr;  // written when its successor arrives
  int reorderDepth_ = 0;           // from the first parameter sets
  std::vector<int64_t> ptsWindow_;  // depth + 1 presentation times, ascending
  int64_t lastVideoDts_ = INT64_MIN;
  int64_t lastVideoDuration_ = 25;
  bool reportedDisorder_ = false;
  int64_t audioNextPts_ = -1;  // in samples
  uint64_t videoPackets_ = 0;
  uint64_t audioPackets_ = 0;
};

}  // namespace kelcast
