// The one device-notification client a WASAPI system registers with the
// device enumerator: it hands every notification to the clients registered
// with the system (IKelAudioSystem::RegisterEndpointNotificationCallback),
// holding a reference to each while it is registered.
//
// Threads: notifications come on the system's notification threads and are
// handed on with the list's lock held, so once Remove returns no call to that
// client is running or will come; a client must not call back into Add or
// Remove from a notification. Reference counted the COM way (starts at 1).
#pragma once

#include <mmdeviceapi.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace kelcast {

class WasapiDeviceNotifier final : public IMMNotificationClient {
 public:
  WasapiDeviceNotifier() = default;

  // False when `client` is null or already there.
  bool Add(IMMNotificationClient* client);
  bool Remove(IMMNotificationClient* client);
  // Releases every client still registered.
  void Clear();

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IMMNotificationClient
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                   LPCWSTR defaultDeviceId) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId, const PROPERTYKEY key) override;

 private:
  ~WasapiDeviceNotifier();  // through Release

  std::atomic<ULONG> refCount_{1};
  std::mutex mutex_;
  std::vector<IMMNotificationClient*> clients_;  // guarded by mutex_, each AddRef'd
};

}  // namespace kelcast
