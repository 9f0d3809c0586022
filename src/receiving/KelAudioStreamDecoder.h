// AAC stream decoder (FFmpeg): every packet's payload is one raw AAC frame of
// 44.1 kHz stereo, decoded without a configuration record; every block of
// samples goes to the next stage as a MediaFrame whose pts is its packet's
// timestamp. A setup failure is printed and retried with the next packet.
// Threads and stop: see KelMediaStreamDecoder.
#pragma once

#include <cstdint>
#include <functional>

#include "receiving/KelMediaStreamDecoder.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace kelcast {

class KelAudioStreamDecoder : public KelMediaStreamDecoder {
 public:
  explicit KelAudioStreamDecoder(const std::shared_ptr<FrameListener>& next);
  ~KelAudioStreamDecoder() override;

  bool Init() override;
  void Uninit() override;
  void DecodePacket(unsigned char* data, int length, unsigned int timestamp) override;

  // Sees every AAC frame before it is decoded (a recorder); the bytes are
  // valid during the call only. Before Start; the worker reads it without a lock.
  using FrameObserver = std::function<void(const uint8_t* frame, int size, uint32_t timestamp)>;
  void SetFrameObserver(FrameObserver observer) { frameObserver_ = std::move(observer); }

 private:
  FrameObserver frameObserver_;  // written before Start
  AVCodecContext* context_ = nullptr;
  const AVCodec* codec_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;  // reused; points at the payload, never owns data
};

}  // namespace kelcast
