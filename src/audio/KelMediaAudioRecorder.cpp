/*
 * Polls the loopback stream of the default output device, turns each packet into scaled 16-bit
 * samples and hands it to the encoder, all on one recording thread. WorkingFunc repeats
 * CaptureCycle, which sets up everything for one device, drains packets until a failure, a device
 * switch or a stop, and undoes its registrations on the way out. The notification callbacks share
 * only atomics with that thread: volume and mute are read anew for each packet, and the device
 * flag ends the cycle. The object hands itself to the audio system as a callback, so registration
 * and removal must stay paired.
 */
#include "audio/KelMediaAudioRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/KelAudioWait.h"
#include "audio/KelMediaAudioEncoder.h"
#include "frame/KelListeners.h"
#include "frame/KelLog.h"
#include "frame/MediaClock.h"
#include "platform/audio/KelAudioSystemFactory.h"

namespace kelcast {

namespace {
constexpr int kRetryMs = 200;
constexpr int kDropMs = 25;

int16_t ToPcm16(float sample, float volume) {
  // A sample of 0.5 at volume 0.5 gives 8192; the fraction is cut off toward zero. Full scale at
  // volume 1.0 gives 32768, one more than 16 bits hold, and is clamped to 32767.
  const double v = static_cast<double>(sample) * volume * 32768.0;
  // +1.0 would wrap to -32768 (a click); NaN has no value to keep.
  if (std::isnan(v)) return 0;
  if (v >= 32767.0) return 32767;
  if (v <= -32768.0) return -32768;
  return static_cast<int16_t>(static_cast<int>(v));
}
}  // namespace

// The player takes system_ and not the parameter, which has been moved from by then.
KelMediaAudioRecorder::KelMediaAudioRecorder(KelMediaAudioEncoder* encoder,
                                             std::shared_ptr<IKelAudioSystem> system)
    : system_(system ? std::move(system) : KelAudioSystemFactory::Create()),
      player_(system_),
      listener_(encoder) {}

KelMediaAudioRecorder::~KelMediaAudioRecorder() {
  // The recording thread uses the members of this class, so it has to end here, before they are
  // destroyed.
  Stop();
  player_.Stop();
}

HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // Both callback interfaces derive from IUnknown, so a plain cast to it would be ambiguous. COM
  // also wants the same IUnknown pointer each time, hence the fixed choice of the volume callback.
  if (riid == IID_IUnknown || riid == IID_IAudioEndpointVolumeCallback) {
    *object = static_cast<IAudioEndpointVolumeCallback*>(this);
  } else if (riid == IID_IMMNotificationClient) {
    *object = static_cast<IMMNotificationClient*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE KelMediaAudioRecorder::AddRef() { return static_cast<ULONG>(++refCount_); }

ULONG STDMETHODCALLTYPE KelMediaAudioRecorder::Release() {
  // The result of the decrement is kept in a local because the object may be gone when the value
  // is returned.
  const int32_t left = --refCount_;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) {
  if (!notify) return E_POINTER;
  KEL_LOG(1) << "Current volume: " << notify->fMasterVolume;
  volume_.store(notify->fMasterVolume);
  muted_.store(notify->bMuted);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnDeviceStateChanged(LPCWSTR, DWORD) { return S_OK; }
HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnDeviceAdded(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnDeviceRemoved(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

HRESULT STDMETHODCALLTYPE KelMediaAudioRecorder::OnDefaultDeviceChanged(EDataFlow flow, ERole, LPCWSTR) {
  // The role is ignored. The flag is not a count, so several notices before the next check end
  // only one cycle.
  if (flow == eRender) deviceChanged_.store(1);
  return S_OK;
}

std::shared_ptr<KelMediaFrame> KelMediaAudioRecorder::MakePacket(const float* samples,
                                                                 uint32_t frames,
                                                                 int deviceChannels,
                                                                 int sampleRate, float volume,
                                                                 bool muted, uint32_t timeStamp) {
  // Deliver skips a null result without counting it as pushed or dropped.
  if (deviceChannels <= 0 || (frames > 0 && !samples)) return nullptr;
  const int channels = std::min(deviceChannels, 2);
  // 480 frames of a 6-channel device keep 2 channels: 2 * 480 * 2 = 1920 bytes.
  const int32_t bytes = channels * static_cast<int32_t>(frames) * 2;
  auto packet = std::make_shared<KelMediaFrame>(bytes);
  if (!packet->data) return nullptr;
  packet->channels = channels;
  packet->frames = static_cast<int32_t>(frames);
  packet->sampleRate = sampleRate;
  packet->length = bytes;
  packet->timeStamp = timeStamp;
  // A muted packet keeps its full length and stamp, so the stream goes on in time with silence.
  if (muted) {
    std::memset(packet->data, 0, static_cast<size_t>(bytes));
    return packet;
  }
  // One pass: float to 16 bits with the volume applied, little-endian on the wire.
  uint8_t* out = packet->data;
  for (uint32_t i = 0; i < frames; ++i) {
    // The step is the device's channel count, not the packet's: with 6 channels, frame 1 starts at
    // sample 6 and samples 2 to 5 are skipped.
    const float* frame = samples + static_cast<size_t>(i) * deviceChannels;
    for (int c = 0; c < channels; ++c) {
      const auto v = static_cast<uint16_t>(ToPcm16(frame[c], volume));
      *out++ = static_cast<uint8_t>(v & 0xFF);
      *out++ = static_cast<uint8_t>(v >> 8);
    }
  }
  return packet;
}

void KelMediaAudioRecorder::WorkingFunc() {
  KEL_LOG(1) << "AudioRecorder thread start";
  while (true) {
    ++cycles_;
    CaptureCycle();
    // Asked before the wait, so a stop leaves at once. A device switch takes the same path as a
    // failure and also waits before the next cycle.
    if (!Working()) break;
    KelAudioWait::SleepWhileWorking(*this, kRetryMs);
  }
  KEL_LOG(1) << "AudioRecorder thread end";
}

void KelMediaAudioRecorder::CaptureCycle() {
  IKelAudioSystem& system = *system_;
  std::shared_ptr<IKelAudioEndpoint> endpoint;
  std::unique_ptr<IKelAudioClient> client;
  bool endpointRegistered = false;
  bool volumeRegistered = false;

  // Registered before the endpoint is looked up, so that a switch between the
  // look-up and the start is not missed.
  endpointRegistered = system.RegisterEndpointNotificationCallback(this);
  // Cleared after registering and before the look-up: a notice wiped out here belongs to a switch
  // that the look-up below already sees.
  deviceChanged_.store(0);
  // Runs once; each break leads to the common clean-up below, whatever has been set up by then.
  do {
    endpoint = system.GetDefaultAudioEndpoint(eRender, eConsole);
    if (!endpoint) break;
    BOOL muted = 0;
    float volume = 1.0f;
    if (!endpoint->GetMute(&muted) || !endpoint->GetMasterVolumeLevelScalar(&volume)) break;
    muted_.store(muted);
    volume_.store(volume);
    volumeRegistered = endpoint->RegisterControlChangeNotify(this);
    if (!volumeRegistered) break;

    client = endpoint->ActivateAudioClient();
    if (!client) break;
    int64_t periodHns = 0;
    KelAudioMixFormat format;
    if (!client->GetDevicePeriod(&periodHns) || !client->GetMixFormat(&format)) break;
    // MakePacket reads the buffer as interleaved 32-bit floats and would misread other formats.
    if (!format.isFloat || format.bitsPerSample != 32 || format.channels <= 0 ||
        format.sampleRate <= 0) {
      KEL_LOG(2) << "unsupported mix format: " << format.bitsPerSample << " bits, "
                 << format.channels << " channels";
      break;
    }
    if (!client->Initialize(true, 0, format)) break;
    uint32_t bufferFrames = 0;
    if (!client->GetBufferSize(&bufferFrames)) break;
    KEL_LOG(1) << "buffer frame count: " << bufferFrames;
    IKelAudioCaptureClient* capture = client->GetCaptureClient();
    if (!capture) break;

    const uintptr_t task = system.SetMmThreadCharacteristics("Capture");
    if (client->Reset() && client->Start()) {
      // Half the device period, in ms; at least 1 ms, so that a device with a
      // period under 2 ms is still polled rather than spun on.
      const int64_t waitMs = std::max<int64_t>(1, periodHns / 20000);
      bool failed = false;
      while (Working() && !failed) {
        // The exchange reads and clears in one step, so a notice that arrives right after it is
        // kept for the next pass.
        if (deviceChanged_.exchange(0) != 0) break;
        const int64_t start = MediaClock::NowMs();
        uint32_t next = 0;
        failed = !capture->GetNextPacketSize(&next);
        while (!failed && Working() && next > 0) {
          const float* data = nullptr;
          uint32_t frames = 0;
          uint32_t flags = 0;
          uint64_t position = 0;
          if (!capture->GetBuffer(&data, &frames, &flags, &position)) {
            failed = true;
            break;
          }
          // MakePacket copies the samples, so the packet stays valid after ReleaseBuffer hands the
          // device buffer back.
          Deliver(MakePacket(data, frames, format.channels, format.sampleRate, volume_.load(),
                             muted_.load() != 0, MediaClock::StampSince(timeBase_.load())));
          // The buffer goes back before the next size is asked for; if that fails, the size is not
          // queried and the cycle ends.
          failed = !capture->ReleaseBuffer(frames) || !capture->GetNextPacketSize(&next);
        }
        // Time spent on the packets counts toward the wait: 2 ms of work in a 5 ms wait leaves 3
        // ms of sleep.
        const int64_t left = start + waitMs - MediaClock::NowMs();
        if (left > 0 && !failed) Thread::Sleep(static_cast<int>(left));
      }
      system.RevertMmThreadCharacteristics(task);
      (void)client->Stop();
    } else {
      system.RevertMmThreadCharacteristics(task);
    }
    KEL_LOG(1) << "LoopbackRecorder: Recording Thread Ends.";
  } while (false);

  client.reset();
  // volumeRegistered can be true only after the look-up succeeded, so endpoint is not null here.
  if (volumeRegistered) endpoint->UnregisterControlChangeNotify(this);
  if (endpointRegistered) system.UnregisterEndpointNotificationCallback(this);
}

void KelMediaAudioRecorder::Deliver(const std::shared_ptr<KelMediaFrame>& packet) {
  if (!packet) return;
  // The tests run in order and stop at the first failure: the encoder takes frames, its queue has
  // room, and the push itself succeeds. Otherwise the packet is dropped and the thread pauses, so
  // that it does not rush on against an encoder that takes nothing.
  if (listener_ && KelAudioWait::TakesFrames(*listener_) &&
      KelAudioWait::WaitForRoom(*this, *listener_, kAudioQueueCapacity) &&
      listener_->PushFrame(packet)) {
    ++packetsPushed_;
    return;
  }
  ++packetsDropped_;
  KelAudioWait::SleepWhileWorking(*this, kDropMs);
}

}  // namespace kelcast
