/*
 * Wraps a device whose identifier and name are read once, in Create, and then stay fixed. Volume
 * calls go through VolumeLocked, which activates the volume interface under mutex_; callbacks sit
 * in the notifier's list, and only the notifier itself is registered with the system. Streams are
 * activated from the device, keep this endpoint alive through shared_from_this, and come back to
 * FindMonitor when loopback is refused.
 */
#include "platform/audio/wasapi/WasapiAudioEndpoint.h"

#include <audioclient.h>
#include <propidl.h>
#include <propsys.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/audio/wasapi/WasapiAudioClient.h"
#include "platform/audio/wasapi/WasapiVolumeNotifier.h"

namespace kelcast {

namespace {

// PKEY_Device_FriendlyName, spelt out: the SDK header that names it defines it
// only beside initguid.h, which would define the audio interfaces' identifiers
// a second time.
const PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

const std::wstring kMonitorPrefix = L"Monitor of ";

std::wstring DeviceId(IMMDevice* device) {
  LPWSTR id = nullptr;
  if (FAILED(device->GetId(&id)) || !id) return L"";
  std::wstring text(id);
  CoTaskMemFree(id);
  return text;
}

}  // namespace

std::wstring WasapiAudioEndpoint::FriendlyName(IMMDevice* device) {
  if (!device) return L"";
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, &store))) return L"";
  PROPVARIANT value;
  PropVariantInit(&value);
  std::wstring name;
  // The property may be absent or of another type, so vt is checked before the string is read. The
  // text is copied out before PropVariantClear frees it.
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
    name = value.pwszVal;
  PropVariantClear(&value);
  return name;
}

std::shared_ptr<WasapiAudioEndpoint> WasapiAudioEndpoint::Create(
    std::shared_ptr<WasapiApartment> apartment, ComPtr<IMMDeviceEnumerator> enumerator,
    ComPtr<IMMDevice> device) {
  if (!device) return nullptr;
  std::wstring id = DeviceId(device.Get());
  if (id.empty()) return nullptr;
  std::wstring name = FriendlyName(device.Get());
  // The constructor is private, so make_shared cannot reach it; the shared_ptr made here is what
  // shared_from_this relies on later.
  return std::shared_ptr<WasapiAudioEndpoint>(new WasapiAudioEndpoint(
      std::move(apartment), std::move(enumerator), std::move(device), std::move(id),
      std::move(name)));
}

WasapiAudioEndpoint::WasapiAudioEndpoint(std::shared_ptr<WasapiApartment> apartment,
                                         ComPtr<IMMDeviceEnumerator> enumerator,
                                         ComPtr<IMMDevice> device, std::wstring id,
                                         std::wstring name)
    : apartment_(std::move(apartment)),
      enumerator_(std::move(enumerator)),
      device_(std::move(device)),
      id_(std::move(id)),
      name_(std::move(name)),
      notifier_(new WasapiVolumeNotifier()) {}

WasapiAudioEndpoint::~WasapiAudioEndpoint() {
  WasapiComScope com;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The notifier is unregistered before its list is cleared and the owned reference dropped.
    // volume_ is reset here, inside the COM scope, because its own destructor would run after
    // `com` had ended.
    if (notifierRegistered_ && volume_) volume_->UnregisterControlChangeNotify(notifier_);
    notifierRegistered_ = false;
    volume_.Reset();
  }
  notifier_->Clear();
  notifier_->Release();
}

IAudioEndpointVolume* WasapiAudioEndpoint::VolumeLocked() {
  // One try per endpoint: the flag is set before the outcome is known, so after a failure later
  // calls return null without activating or logging again. The caller holds mutex_ and is inside a
  // COM scope.
  if (!volumeTried_) {
    volumeTried_ = true;
    const HRESULT hr = device_->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER,
                                         nullptr, reinterpret_cast<void**>(volume_.GetAddressOf()));
    if (FAILED(hr)) {
      KEL_LOG(2) << "no endpoint volume on " << KelUtf8::FromWide(name_) << ": " << HrText(hr);
      volume_.Reset();
    }
  }
  return volume_.Get();
}

bool WasapiAudioEndpoint::GetMute(BOOL* muted) {
  if (!muted) return false;
  WasapiComScope com;
  std::lock_guard<std::mutex> lock(mutex_);
  // VolumeLocked is skipped when COM could not be entered, so that the single activation try is
  // not spent on it.
  IAudioEndpointVolume* volume = com.Ok() ? VolumeLocked() : nullptr;
  return volume && SUCCEEDED(volume->GetMute(muted));
}

bool WasapiAudioEndpoint::GetMasterVolumeLevelScalar(float* level) {
  if (!level) return false;
  WasapiComScope com;
  std::lock_guard<std::mutex> lock(mutex_);
  IAudioEndpointVolume* volume = com.Ok() ? VolumeLocked() : nullptr;
  return volume && SUCCEEDED(volume->GetMasterVolumeLevelScalar(level));
}

bool WasapiAudioEndpoint::RegisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  if (!cb) return false;
  WasapiComScope com;
  if (!com.Ok()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first callback registers the notifier; later ones only join its list. A refused
    // registration leaves the flag false, so the next call asks again.
    if (!notifierRegistered_) {
      IAudioEndpointVolume* volume = VolumeLocked();
      if (!volume) return false;
      const HRESULT hr = volume->RegisterControlChangeNotify(notifier_);
      if (FAILED(hr)) {
        KEL_LOG(2) << "volume notifications refused on " << KelUtf8::FromWide(name_) << ": "
                   << HrText(hr);
        return false;
      }
      notifierRegistered_ = true;
    }
  }
  return notifier_->Add(cb);
}

bool WasapiAudioEndpoint::UnregisterControlChangeNotify(IAudioEndpointVolumeCallback* cb) {
  // The notifier stays registered with the system even when its list empties; the destructor takes
  // it off.
  return notifier_->Remove(cb);
}

std::unique_ptr<IKelAudioClient> WasapiAudioEndpoint::ActivateAudioClient() {
  WasapiComScope com;
  if (!com.Ok()) return nullptr;
  ComPtr<IAudioClient> client;
  const HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                       reinterpret_cast<void**>(client.GetAddressOf()));
  if (FAILED(hr)) {
    KEL_LOG(2) << "no audio client on " << KelUtf8::FromWide(name_) << ": " << HrText(hr);
    return nullptr;
  }
  return std::make_unique<WasapiAudioClient>(apartment_, shared_from_this(), std::move(client));
}

ComPtr<IMMDevice> WasapiAudioEndpoint::FindMonitor(std::wstring* name) {
  WasapiComScope com;
  ComPtr<IMMDeviceCollection> devices;
  if (!com.Ok() || FAILED(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &devices)))
    return nullptr;
  UINT count = 0;
  if (FAILED(devices->GetCount(&count))) return nullptr;
  ComPtr<IMMDevice> only;
  std::wstring onlyName;
  int monitors = 0;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(devices->Item(i, &device))) continue;
    const std::wstring deviceName = FriendlyName(device.Get());
    if (deviceName.compare(0, kMonitorPrefix.size(), kMonitorPrefix) != 0) continue;
    // With name_ "Speakers", "Monitor of Speakers" wins at once, whatever was counted before.
    // Without it a lone "Monitor of Line" is accepted, but two such are not, as nothing tells
    // which of them records this endpoint.
    if (deviceName == kMonitorPrefix + name_) {
      if (name) *name = deviceName;
      return device;
    }
    ++monitors;
    only = device;
    onlyName = deviceName;
  }
  if (monitors != 1) return nullptr;
  if (name) *name = onlyName;
  return only;
}

}  // namespace kelcast
