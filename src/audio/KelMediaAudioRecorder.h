// First stage of the audio chain: loopback capture of what the PC plays on
// its default output device, converted to 16-bit PCM at the device's rate,
// scaled by the device's master volume (silence when muted), stamped in ms
// since the stream's time base and pushed into the encoder's queue.
//
// Owner: the casting service, which sets the time base before Start. It is
// reference counted the COM way (it starts with one reference); Release of
// the last one deletes it, and the service may also delete it directly once
// its thread is stopped.
// Threads: OnNotify and OnDefaultDeviceChanged come on the audio system's
// notification threads and only set atomics; the capture cycles run on the
// recording thread. A change of the default output device ends the current
// cycle and starts one on the new device; a failing cycle is retried every
// 200 ms. Stop ends the thread promptly, also while the encoder is slow.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/KelMediaAudioPlaying.h"
#include "frame/MediaFrames.h"
#include "frame/Thread.h"
#include "platform/audio/IAudioEndpointVolumeCallback.h"
#include "platform/audio/IKelAudioSystem.h"
#include "platform/audio/IMMNotificationClient.h"

namespace kelcast {

class KelMediaAudioEncoder;

class KelMediaAudioRecorder : public IAudioEndpointVolumeCallback,
                              public IMMNotificationClient,
                              public Thread {
 public:
  // A null system takes the one KelAudioSystemFactory picks.
  explicit KelMediaAudioRecorder(KelMediaAudioEncoder* encoder,
                                 std::shared_ptr<IKelAudioSystem> system = nullptr);
  ~KelMediaAudioRecorder() override;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  // IAudioEndpointVolumeCallback
  HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) override;

  // IMMNotificationClient
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR defaultDeviceId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

  // Thread
  void WorkingFunc() override;

  // Milliseconds on MediaClock; set before Start.
  void SetTimeBase(int64_t timeBaseMs) { timeBase_.store(timeBaseMs); }
  int64_t TimeBase() const { return timeBase_.load(); }
  float Volume() const { return volume_.load(); }
  bool Muted() const { return muted_.load() != 0; }
  KelMediaAudioPlaying& Player() { return player_; }

  // Counters for tests.
  int CaptureCycles() const { return cycles_.load(); }
  int PacketsPushed() const { return packetsPushed_.load(); }
  int PacketsDropped() const { return packetsDropped_.load(); }

  // One packet from `frames` interleaved float frames of a device with
  // `deviceChannels` channels: at most the first two channels, as 16-bit
  // samples scaled by `volume` (clamped to the 16-bit range), zero when muted.
  static std::shared_ptr<KelMediaFrame> MakePacket(const float* samples, uint32_t frames,
                                                   int deviceChannels, int sampleRate,
                                                   float volume, bool muted, uint32_t timeStamp);

 private:
  // One capture cycle on the current default device.
  void CaptureCycle();
  void Deliver(const std::shared_ptr<KelMediaFrame>& packet);

  std::shared_ptr<IKelAudioSystem> system_;  // before player_, which shares it
  KelMediaAudioPlaying player_;
  std::atomic<int32_t> refCount_{1};
  std::atomic<float> volume_{1.0f};
  std::atomic<int32_t> muted_{0};
  std::atomic<int32_t> deviceChanged_{0};
  std::atomic<int64_t> timeBase_{0};
  KelMediaAudioEncoder* const listener_;
  std::atomic<int> cycles_{0};
  std::atomic<int> packetsPushed_{0};
  std::atomic<int> packetsDropped_{0};
};

}  // namespace kelcast
