/*
 * Passes each volume change on to a list of registered callbacks. The list and the walk over it
 * share one mutex, and each entry holds the reference that Add took until Remove or Clear releases
 * it.
 */
#include "platform/audio/wasapi/WasapiVolumeNotifier.h"

#include <algorithm>

namespace kelcast {

WasapiVolumeNotifier::~WasapiVolumeNotifier() { Clear(); }

bool WasapiVolumeNotifier::Add(IAudioEndpointVolumeCallback* cb) {
  if (!cb) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // The search compares pointers, so a callback is listed once and one change reaches it once.
  if (std::find(callbacks_.begin(), callbacks_.end(), cb) != callbacks_.end()) return false;
  cb->AddRef();
  callbacks_.push_back(cb);
  return true;
}

bool WasapiVolumeNotifier::Remove(IAudioEndpointVolumeCallback* cb) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
  if (it == callbacks_.end()) return false;
  callbacks_.erase(it);
  cb->Release();
  return true;
}

void WasapiVolumeNotifier::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The references are released before the pointers are dropped, both under the lock, so no
  // notification can walk released entries.
  for (IAudioEndpointVolumeCallback* cb : callbacks_) cb->Release();
  callbacks_.clear();
}

HRESULT STDMETHODCALLTYPE WasapiVolumeNotifier::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == __uuidof(IUnknown) || riid == __uuidof(IAudioEndpointVolumeCallback)) {
    *object = static_cast<IAudioEndpointVolumeCallback*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE WasapiVolumeNotifier::AddRef() { return ++refCount_; }

ULONG STDMETHODCALLTYPE WasapiVolumeNotifier::Release() {
  const ULONG left = --refCount_;
  if (left == 0) delete this;
  return left;
}

HRESULT STDMETHODCALLTYPE WasapiVolumeNotifier::OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) {
  // Null is turned away before the walk, so callbacks registered here always get data.
  if (!notify) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  // Callbacks run in the order they were added, and their results are ignored.
  for (IAudioEndpointVolumeCallback* cb : callbacks_) cb->OnNotify(notify);
  return S_OK;
}

}  // namespace kelcast
