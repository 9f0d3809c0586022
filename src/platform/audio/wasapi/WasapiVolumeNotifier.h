// The one volume callback a WASAPI endpoint registers with its endpoint
// volume: it hands every change to the callbacks registered with the
// endpoint (IKelAudioEndpoint::RegisterControlChangeNotify), holding a
// reference to each while it is registered.
//
// Threads: OnNotify comes on the system's notification threads and is handed
// on with the list's lock held, so once Remove returns no call to that
// callback is running or will come. Reference counted the COM way (starts at 1).
#pragma once

#include <endpointvolume.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace kelcast {

class WasapiVolumeNotifier final : public IAudioEndpointVolumeCallback {
 public:
  WasapiVolumeNotifier() = default;

  // False when `cb` is null or already there.
  bool Add(IAudioEndpointVolumeCallback* cb);
  bool Remove(IAudioEndpointVolumeCallback* cb);
  void Clear();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IAudioEndpointVolumeCallback
  HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) override;

 private:
  ~WasapiVolumeNotifier();  // through Release

  std::atomic<ULONG> refCount_{1};
  std::mutex mutex_;
  std::vector<IAudioEndpointVolumeCallback*> callbacks_;  // guarded by mutex_, each AddRef'd
};

}  // namespace kelcast
