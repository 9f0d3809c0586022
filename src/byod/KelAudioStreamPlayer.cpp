/*
 * Resamples decoded microphone sound on a worker thread and passes each converted block to the
 * driver connection, then to the virtual microphone if there is one. WorkingFunc makes the
 * resampler from the first usable block, replaces it when the input changes and frees it on
 * leaving. SetAudioSetting has to come before Start, so that the format record precedes the sound.
 */
#include "byod/KelAudioStreamPlayer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <cstdlib>

#include "frame/KelLog.h"

namespace kelcast {

KelAudioStreamPlayer::KelAudioStreamPlayer() = default;

KelAudioStreamPlayer::~KelAudioStreamPlayer() {
  // The worker uses the driver, the microphone and the resampler, so it is stopped before they go.
  Stop();
  if (driver_) {
    driver_->Release();
    driver_.reset();  // waits for its sending thread
  }
  if (microphone_) microphone_->Stop();
  FreeResampler();
}

void KelAudioStreamPlayer::SetVirtualMicrophone(std::unique_ptr<IKelVirtualMicrophone> microphone) {
  microphone_ = std::move(microphone);
}

bool KelAudioStreamPlayer::ConnectDriver() {
  if (!driver_) driver_ = std::make_unique<KelAudioDriverSocket::AudioDriverSocket>();
  driverConnected_ = driver_->ConnectToDriver();
  KEL_LOG(1) << "Connect driver:" << (driverConnected_ ? 1 : 0);
  return driverConnected_;
}

void KelAudioStreamPlayer::SetAudioSetting(int format0, int format1, int format2) {
  KelAudioFormatRecord::Build(format0, format1, format2, formatRecord_);
  if (driverConnected_) {
    std::lock_guard<std::mutex> lock(lock_);
    driver_->SetData(formatRecord_, KelAudioFormatRecord::kBytes);
  }
  KEL_LOG(1) << "SetAudioSetting";
}

// Accepts a half-built or empty state, so MakeResampler can call it after any failed step and the
// destructor can repeat it.
void KelAudioStreamPlayer::FreeResampler() {
  swr_free(&resampler_);
  std::free(outputBuffer_);
  outputBuffer_ = nullptr;
  inputFormat_ = -1;
  av_channel_layout_uninit(&inputLayout_);
}

bool KelAudioStreamPlayer::MakeResampler(const AVFrame& frame) {
  FreeResampler();
  AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout in{};
  if (av_channel_layout_copy(&in, &frame.ch_layout) < 0) return false;
  const int made = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_S16, kOutputRate, &in,
                                       static_cast<AVSampleFormat>(frame.format), kInputRate, 0,
                                       nullptr);
  av_channel_layout_uninit(&in);
  if (made < 0 || swr_init(resampler_) < 0) {
    FreeResampler();
    return false;
  }
  outputBuffer_ = static_cast<uint8_t*>(std::malloc(kOutputBufferBytes));
  if (!outputBuffer_ || av_channel_layout_copy(&inputLayout_, &frame.ch_layout) < 0) {
    FreeResampler();
    return false;
  }
  inputFormat_ = frame.format;
  resamplersMade_.fetch_add(1);
  return true;
}

void KelAudioStreamPlayer::WorkingFunc() {
  while (Working()) {
    std::shared_ptr<MediaFrame> block;
    if (!PopFrame(block)) {
      // An aborted queue fails at once until the owner stops us.
      Sleep(10);
      continue;
    }
    const AVFrame* frame = block->frame;
    if (!frame || frame->nb_samples <= 0) continue;
    if (!resampler_ || frame->format != inputFormat_ ||
        av_channel_layout_compare(&frame->ch_layout, &inputLayout_) != 0) {
      if (!MakeResampler(*frame)) continue;
    }
    uint8_t* out[1] = {outputBuffer_};
    // 4800 stereo samples of 4 bytes fill the 19200-byte buffer exactly. A block of 1024 samples
    // becomes about 1115, or some 4460 bytes; output beyond the limit waits inside the resampler.
    const int samples =
        swr_convert(resampler_, out, kMaxOutputSamples,
                    const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (samples <= 0) continue;
    {
      std::lock_guard<std::mutex> lock(lock_);
      if (driver_) driver_->SetData(outputBuffer_, samples * 4);
    }
    // Written outside the lock, which guards only the driver connection, so a slow microphone does
    // not hold it.
    if (microphone_) microphone_->Write(outputBuffer_, samples * 4);
  }
  FreeResampler();
}

}  // namespace kelcast
