// H.264 stream decoder (FFmpeg): the packets' payloads are pieces of an
// Annex B byte stream; FFmpeg's parser cuts them into access units, whatever
// the packet boundaries, and every picture goes to the next stage as a
// MediaFrame whose pts is its packet's timestamp.
//
// The parser returns an access unit once the next one begins, so a picture
// leaves when the first bytes of the following picture have arrived; it
// carries the timestamp of the packet its own first bytes came in.
// The codec context keeps FFmpeg's defaults (one decoding thread, no frame
// delay). A setup failure is logged and retried with the next packet.
// Threads and stop: see KelMediaStreamDecoder.
//
// A unit observer (set before Start) sees every access unit the parser gives
// out, with its timestamp and whether it is a key frame, on the worker thread
// just before the unit is decoded; the bytes are valid only during the call.
// It is how a host records the stream as it arrives, without re-encoding.
#pragma once

#include <cstdint>
#include <functional>

#include "receiving/KelMediaStreamDecoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace kelcast {

class KelVideoStreamDecoder : public KelMediaStreamDecoder {
 public:
  explicit KelVideoStreamDecoder(const std::shared_ptr<FrameListener>& next);
  ~KelVideoStreamDecoder() override;

  bool Init() override;
  void Uninit() override;
  void DecodePacket(unsigned char* data, int length, unsigned int timestamp) override;

  using UnitObserver =
      std::function<void(const uint8_t* unit, int size, uint32_t timestamp, bool key)>;
  // Before Start; the worker reads it without a lock.
  void SetUnitObserver(UnitObserver observer) { unitObserver_ = std::move(observer); }

 private:
  AVCodecContext* context_ = nullptr;
  AVCodecParserContext* parser_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;  // reused; points into the parser's buffer, never owns data
  bool unitStarted_ = false;    // the parser holds the start of a unit
  unsigned int unitStamp_ = 0;  // timestamp of the packet that unit began in
  UnitObserver unitObserver_;   // written before Start
};

}  // namespace kelcast
