// A stream on a PulseAudio sink: loopback capture from its monitor source or
// rendering to it, in 32-bit float at the sink's rate and channels.
//
// The monitor carries what the sink plays after its volume and mute, while
// the recorder applies the endpoint's volume itself (the loopback of the
// system it was written for precedes the volume), so captured samples are
// divided by the sink's current volume: the recorder's scaling then gives
// what the speakers play. Holes in the record stream come as silence with
// the discontinuity flag. Every call fails once the stream or the server is
// gone. Used by one thread.
#pragma once

#include <pulse/stream.h>

#include <memory>
#include <vector>

#include "platform/audio/IKelAudioClient.h"
#include "platform/audio/pulse/PulseMainloop.h"

namespace kelcast {

class PulseAudioEndpoint;

class PulseAudioClient : public IKelAudioClient,
                         public IKelAudioCaptureClient,
                         public IKelAudioRenderClient {
 public:
  PulseAudioClient(std::shared_ptr<PulseMainloop> loop, std::shared_ptr<PulseAudioEndpoint> sink);
  ~PulseAudioClient() override;

  // IKelAudioClient
  bool GetDevicePeriod(int64_t* defaultPeriodHns) override;
  bool GetMixFormat(KelAudioMixFormat* format) override;
  bool Initialize(bool loopback, int64_t bufferDurationHns,
                  const KelAudioMixFormat& format) override;
  bool GetBufferSize(uint32_t* frames) override;
  bool Reset() override;
  bool Start() override;
  bool Stop() override;
  IKelAudioCaptureClient* GetCaptureClient() override;
  IKelAudioRenderClient* GetRenderClient() override;

  // IKelAudioCaptureClient
  bool GetNextPacketSize(uint32_t* frames) override;
  bool GetBuffer(const float** data, uint32_t* frames, uint32_t* flags,
                 uint64_t* devicePosition) override;
  bool ReleaseBuffer(uint32_t frames) override;

  // IKelAudioRenderClient
  bool GetCurrentPadding(uint32_t* frames) override;
  bool GetBuffer(uint32_t frames, float** data) override;
  bool ReleaseBuffer(uint32_t frames, uint32_t flags) override;

  static constexpr int64_t kPeriodHns = 100000;  // 10 ms

 private:
  bool ReadyLocked() const;
  bool CorkLocked(bool cork);
  static void OnStreamState(pa_stream* stream, void* self);

  std::shared_ptr<PulseMainloop> loop_;
  std::shared_ptr<PulseAudioEndpoint> sink_;
  pa_stream* stream_ = nullptr;  // calls on it with the loop locked
  bool loopback_ = false;
  int channels_ = 0;
  int rate_ = 0;
  uint32_t bufferFrames_ = 0;
  uint64_t position_ = 0;        // frames handed out (capture) or written (render)
  std::vector<float> packet_;    // capture: the packet handed out; render: the buffer lent
  uint32_t packetFrames_ = 0;
  uint32_t packetFlags_ = 0;
  bool packetPending_ = false;
  uint32_t lentFrames_ = 0;
};

}  // namespace kelcast
