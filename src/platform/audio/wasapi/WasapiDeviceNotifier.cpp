/*
 * Passes each device notification on to a list of registered clients. Add and Remove edit the list
 * and the notification methods walk it, all under one mutex, so a walk sees a client either
 * registered or gone. The list holds raw pointers: Add takes one reference for each, and Remove or
 * Clear gives it back. What a client returns from a notification is dropped, and the caller gets
 * S_OK.
 */
#include "platform/audio/wasapi/WasapiDeviceNotifier.h"

#include <algorithm>

#include "frame/KelLog.h"
#include "frame/KelUtf8.h"

namespace kelcast {

WasapiDeviceNotifier::~WasapiDeviceNotifier() { Clear(); }

bool WasapiDeviceNotifier::Add(IMMNotificationClient* client) {
  if (!client) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // A second Add of the same pointer is refused, not counted, so a single Remove is enough to end
  // the registration.
  if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return false;
  client->AddRef();
  clients_.push_back(client);
  return true;
}

bool WasapiDeviceNotifier::Remove(IMMNotificationClient* client) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(clients_.begin(), clients_.end(), client);
  if (it == clients_.end()) return false;
  clients_.erase(it);
  // This runs with the mutex still held. If it drops the last reference, the client's destructor
  // runs inside the lock and must not call Add, Remove or Clear, because std::mutex is not
  // recursive.
  client->Release();
  return true;
}

void WasapiDeviceNotifier::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->Release();
  clients_.clear();
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IMMNotificationClient)) {
    *object = static_cast<IMMNotificationClient*>(this);
    // The pointer handed out carries its own reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE WasapiDeviceNotifier::AddRef() { return ++refCount_; }

ULONG STDMETHODCALLTYPE WasapiDeviceNotifier::Release() {
  // The count is kept in a local because refCount_ no longer exists after delete this.
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::OnDeviceStateChanged(LPCWSTR deviceId,
                                                                     DWORD newState) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->OnDeviceStateChanged(deviceId, newState);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::OnDeviceAdded(LPCWSTR deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->OnDeviceAdded(deviceId);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::OnDeviceRemoved(LPCWSTR deviceId) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->OnDeviceRemoved(deviceId);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                                       LPCWSTR defaultDeviceId) {
  // Windows reports a default change separately for each data flow and role, so only the console
  // output is logged. Every combination is still forwarded below, and a null identifier means
  // there is no default device.
  if (flow == eRender && role == eConsole) {
    KEL_LOG(1) << "default output device is now "
               << (defaultDeviceId ? KelUtf8::FromWide(defaultDeviceId) : std::string("(none)"));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->OnDefaultDeviceChanged(flow, role, defaultDeviceId);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE WasapiDeviceNotifier::OnPropertyValueChanged(LPCWSTR deviceId,
                                                                       const PROPERTYKEY key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (IMMNotificationClient* c : clients_) c->OnPropertyValueChanged(deviceId, key);
  return S_OK;
}

}  // namespace kelcast
