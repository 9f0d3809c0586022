// Last stage of the BYOD microphone pipeline: resamples every decoded block
// of sound to 48 kHz stereo 16-bit (libswresample; the input is taken as
// 44.1 kHz whatever the block states) and hands it to the virtual audio
// driver connection (AudioDriverSocket), behind the 24-byte format record
// that SetAudioSetting queues first. The resampler is remade when the
// blocks' sample format or channel layout changes; a failed setup drops
// that block and the next one retries.
//
// Owner: the BYOD client, through a shared_ptr: ConnectDriver, then
// SetAudioSetting, then Start. A virtual microphone (Linux: PulseAudio),
// when given, receives the same resampled sound. The worker logs nothing. Stop aborts the
// queue and joins; the destructor also releases the driver connection and
// waits for its sending thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "byod/AudioDriverSocket.h"
#include "byod/KelAudioFormatRecord.h"
#include "frame/KelListeners.h"
#include "frame/Thread.h"
#include "platform/audio/IKelVirtualMicrophone.h"

struct SwrContext;

namespace kelcast {

class KelAudioStreamPlayer : public Thread,
                             public IKelMediaStreamListener<std::shared_ptr<MediaFrame>>,
                             public std::enable_shared_from_this<KelAudioStreamPlayer> {
 public:
  static constexpr int kOutputRate = 48000;
  static constexpr int kInputRate = 44100;
  static constexpr int kOutputBufferBytes = 19200;
  static constexpr int kMaxOutputSamples = 4800;

  KelAudioStreamPlayer();
  ~KelAudioStreamPlayer() override;

  bool ConnectDriver();
  void SetAudioSetting(int format0, int format1, int format2);
  void StopBlocking() override { Abort(); }
  // A started virtual microphone that gets the same sound as the driver
  // (before Start); stopped and removed with the player.
  void SetVirtualMicrophone(std::unique_ptr<IKelVirtualMicrophone> microphone);

  // Where the sound goes, as set before Start: the driver connection is
  // open; a virtual microphone was handed over.
  bool DriverConnected() const { return driverConnected_; }
  bool HasVirtualMicrophone() const { return microphone_ != nullptr; }

  // Resamplers made so far (tests).
  int ResamplersMade() const { return resamplersMade_.load(); }

 protected:
  void WorkingFunc() override;

 private:
  bool MakeResampler(const AVFrame& frame);  // worker thread
  void FreeResampler();

  SwrContext* resampler_ = nullptr;      // worker thread
  uint8_t* outputBuffer_ = nullptr;      // worker thread, kOutputBufferBytes
  int inputFormat_ = -1;                 // worker thread
  AVChannelLayout inputLayout_{};        // worker thread
  std::mutex lock_;                      // held while sound goes to the driver connection
  bool driverConnected_ = false;
  std::unique_ptr<KelAudioDriverSocket::AudioDriverSocket> driver_;  // set before Start
  std::unique_ptr<IKelVirtualMicrophone> microphone_;  // set before Start
  uint8_t formatRecord_[KelAudioFormatRecord::kBytes] = {0};
  std::atomic<int> resamplersMade_{0};
};

}  // namespace kelcast
