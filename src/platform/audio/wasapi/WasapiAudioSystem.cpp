/*
 * Opens the back end step by step, giving up with a message at the first failure, then serves
 * default-device lookups, client registration and thread scheduling. Open registers a single
 * notifier with the enumerator; clients only join and leave its list. Endpoints are created per
 * lookup and share the apartment and the enumerator, which they keep alive even after the system
 * is gone.
 */
#include "platform/audio/wasapi/WasapiAudioSystem.h"

#include <avrt.h>
#include <mmsystem.h>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"
#include "platform/audio/wasapi/WasapiAudioEndpoint.h"
#include "platform/audio/wasapi/WasapiDeviceNotifier.h"

namespace kelcast {

namespace {
// Timer periods this thread has begun (Set) and not yet ended (Revert).
thread_local int t_timerPeriods = 0;
}  // namespace

std::shared_ptr<WasapiAudioSystem> WasapiAudioSystem::Open(std::string& error) {
  auto apartment = std::make_shared<WasapiApartment>();
  if (!apartment->Ok()) {
    error = "COM cannot be initialised";
    return nullptr;
  }
  WasapiComScope com;
  if (!com.Ok()) {
    error = "COM cannot be initialised on this thread";
    return nullptr;
  }
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf()));
  if (FAILED(hr)) {
    error = "no audio device enumerator: " + HrText(hr);
    return nullptr;
  }
  // The device serves this check and the log line and is not kept; later lookups ask the
  // enumerator again and so follow a changed default.
  ComPtr<IMMDevice> device;
  hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device);
  if (FAILED(hr) || !device) {
    error = "no default output device: " + HrText(hr);
    return nullptr;
  }
  std::shared_ptr<WasapiAudioSystem> system(new WasapiAudioSystem(apartment, enumerator));
  hr = enumerator->RegisterEndpointNotificationCallback(system->notifier_);
  if (FAILED(hr)) {
    error = "device notifications refused: " + HrText(hr);
    // The destructor unregisters; the enumerator answers E_NOTFOUND, harmlessly.
    return nullptr;
  }
  KEL_LOG(1) << "default output device: "
             << KelUtf8::FromWide(WasapiAudioEndpoint::FriendlyName(device.Get()));
  return system;
}

WasapiAudioSystem::WasapiAudioSystem(std::shared_ptr<WasapiApartment> apartment,
                                     ComPtr<IMMDeviceEnumerator> enumerator)
    : apartment_(std::move(apartment)),
      enumerator_(std::move(enumerator)),
      notifier_(new WasapiDeviceNotifier()) {}

WasapiAudioSystem::~WasapiAudioSystem() {
  {
    WasapiComScope com;
    // Unregistering comes before the list is cleared and the reference dropped, so the enumerator
    // is not left holding a notifier that is being torn down.
    enumerator_->UnregisterEndpointNotificationCallback(notifier_);
  }
  notifier_->Clear();
  notifier_->Release();
}

std::shared_ptr<IKelAudioEndpoint> WasapiAudioSystem::GetDefaultAudioEndpoint(EDataFlow flow,
                                                                              ERole role) {
  if (flow != eRender) return nullptr;
  WasapiComScope com;
  if (!com.Ok()) return nullptr;
  ComPtr<IMMDevice> device;
  const HRESULT hr = enumerator_->GetDefaultAudioEndpoint(flow, role, &device);
  if (FAILED(hr) || !device) return nullptr;
  // Two lookups of one device give two endpoints with separate callback lists, so a callback must
  // be unregistered on the endpoint it was registered on.
  return WasapiAudioEndpoint::Create(apartment_, enumerator_, std::move(device));
}

bool WasapiAudioSystem::RegisterEndpointNotificationCallback(IMMNotificationClient* client) {
  return notifier_->Add(client);
}

bool WasapiAudioSystem::UnregisterEndpointNotificationCallback(IMMNotificationClient* client) {
  return notifier_->Remove(client);
}

uintptr_t WasapiAudioSystem::SetMmThreadCharacteristics(const char* task) {
  // Only a granted period is counted, so that Revert ends no more periods than were begun.
  if (timeBeginPeriod(kTimerResolutionMs) == TIMERR_NOERROR) ++t_timerPeriods;
  const std::wstring name = KelUtf8::ToWide(task ? task : "");
  DWORD index = 0;
  HANDLE handle = AvSetMmThreadCharacteristicsW(name.c_str(), &index);
  if (!handle) {
    KEL_LOG(2) << "multimedia class " << (task ? task : "") << " not granted: " << GetLastError();
    return 0;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

void WasapiAudioSystem::RevertMmThreadCharacteristics(uintptr_t handle) {
  if (handle != 0) AvRevertMmThreadCharacteristics(reinterpret_cast<HANDLE>(handle));
  // Independent of the handle: when the class is refused, Set returns 0 but may have begun a
  // period, so Revert(0) is still needed and takes the count from 1 to 0. A further Revert finds 0
  // and ends nothing.
  if (t_timerPeriods > 0) {
    timeEndPeriod(kTimerResolutionMs);
    --t_timerPeriods;
  }
}

}  // namespace kelcast
