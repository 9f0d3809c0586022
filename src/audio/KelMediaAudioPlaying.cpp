/*
 * Plays silence on the default render endpoint for as long as the thread works; WASAPI loopback
 * capture of that endpoint then keeps receiving data. PlayCycle opens the device, fills its buffer
 * and tops it up until a stop or a device error. WorkingFunc repeats the cycle after a pause,
 * looking up the endpoint afresh each time, so a changed or returning device is picked up.
 */
#include "audio/KelMediaAudioPlaying.h"

#include <algorithm>
#include <cstdint>

#include "audio/KelAudioWait.h"
#include "frame/KelLog.h"

namespace kelcast {

namespace {
constexpr int kRetryMs = 200;
}

KelMediaAudioPlaying::KelMediaAudioPlaying(std::shared_ptr<IKelAudioSystem> system)
    : system_(std::move(system)) {}

KelMediaAudioPlaying::~KelMediaAudioPlaying() { Stop(); }

void KelMediaAudioPlaying::WorkingFunc() {
  KEL_LOG(1) << "AudioPlaying thread start";
  while (true) {
    ++cycles_;
    PlayCycle();
    if (!Working()) break;
    KEL_LOG(1) << "Thread retry";
    KelAudioWait::SleepWhileWorking(*this, kRetryMs);
  }
  KEL_LOG(1) << "AudioPlaying thread end";
}

void KelMediaAudioPlaying::PlayCycle() {
  if (!system_) return;
  auto endpoint = system_->GetDefaultAudioEndpoint(eRender, eConsole);
  if (!endpoint) return;
  auto client = endpoint->ActivateAudioClient();
  KelAudioMixFormat format;
  if (!client || !client->GetMixFormat(&format)) return;
  // The wait below divides by the rate.
  if (format.sampleRate <= 0 || format.channels <= 0) {
    KEL_LOG(2) << "unsupported render mix format: " << format.sampleRate << " Hz, "
               << format.channels << " channels";
    return;
  }
  if (!client->Initialize(false, kHnsPerSecond, format)) return;
  uint32_t bufferFrames = 0;
  if (!client->GetBufferSize(&bufferFrames) || bufferFrames == 0) return;
  KEL_LOG(1) << "render buffer frame count: " << bufferFrames;
  IKelAudioRenderClient* render = client->GetRenderClient();
  if (!render) return;

  float* data = nullptr;
  // The whole buffer is filled before Start, so the stream has data from its first moment. The
  // silent flag spares writing any samples through `data`.
  if (!render->GetBuffer(bufferFrames, &data) ||
      !render->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT)) {
    return;
  }
  silentFrames_ += bufferFrames;
  const uintptr_t task = system_->SetMmThreadCharacteristics("Playback");
  // The 20000 below is two milliseconds in 100 ns units, which halves the length: 48000 frames at
  // 48000 Hz last one second and give 500 ms.
  if (client->Start()) {
    // Half the buffer length; at least 1 ms, so a tiny buffer is not spun on.
    const int halfBufferMs = static_cast<int>(std::max<int64_t>(
        1, static_cast<int64_t>(bufferFrames) * kHnsPerSecond / format.sampleRate / 20000));
    while (Working()) {
      KelAudioWait::SleepWhileWorking(*this, halfBufferMs);
      uint32_t queued = 0;
      // Working is asked again because the sleep returns early on a stop.
      if (!Working() || !render->GetCurrentPadding(&queued)) break;
      // Without this test the unsigned subtraction below could wrap: 480 - 500 would give
      // 4294967276 frames.
      if (queued >= bufferFrames) continue;  // full, or a padding above the buffer
      const uint32_t room = bufferFrames - queued;
      if (!render->GetBuffer(room, &data) ||
          !render->ReleaseBuffer(room, AUDCLNT_BUFFERFLAGS_SILENT)) {
        break;
      }
      silentFrames_ += room;
    }
  }
  // Reached whether or not Start succeeded, so the thread characteristics set above are reverted
  // before the next cycle sets them again.
  system_->RevertMmThreadCharacteristics(task);
  (void)client->Stop();
  KEL_LOG(1) << "LoopbackRecorder: Playing Thread Ends";
}

}  // namespace kelcast
