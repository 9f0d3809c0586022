// A stream on a SimAudioDevice. Loopback: packets of one period become ready
// as wall-clock time passes since Start; a consumer that falls behind by more
// than the buffer loses the oldest audio and gets a discontinuity flag.
// Render: the buffer drains in real time. One thread uses a client.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "platform/audio/IKelAudioClient.h"

namespace kelcast {

class SimAudioDevice;

class SimAudioClient : public IKelAudioClient,
                       public IKelAudioCaptureClient,
                       public IKelAudioRenderClient {
 public:
  explicit SimAudioClient(std::shared_ptr<SimAudioDevice> device);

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

 private:
  using Clock = std::chrono::steady_clock;
  bool Alive() const;
  uint64_t ElapsedFrames() const;  // since Start, at the device rate

  std::shared_ptr<SimAudioDevice> device_;
  bool initialised_ = false;
  bool loopback_ = false;
  bool started_ = false;
  int channels_ = 0;
  int rate_ = 0;
  uint32_t periodFrames_ = 0;
  uint32_t bufferFrames_ = 0;
  Clock::time_point startTime_{};
  uint64_t position_ = 0;       // loopback: frames handed out; render: frames written
  uint64_t skipped_ = 0;        // loopback: frames lost to overruns
  bool discontinuity_ = false;
  uint32_t pendingFrames_ = 0;  // in the buffer handed out, not yet released
  std::vector<float> packet_;
};

}  // namespace kelcast
