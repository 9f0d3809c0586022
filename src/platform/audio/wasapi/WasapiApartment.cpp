/*
 * Pairs the constructor with a parked thread: it waits until that thread has tried to enter COM,
 * and the destructor wakes it to leave.
 */
#include "platform/audio/wasapi/WasapiApartment.h"

#include <objbase.h>

namespace kelcast {

WasapiApartment::WasapiApartment() {
  bool ok = false;
  thread_ = std::thread([this, &ok] {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> lock(mutex_);
    // `ok` is a local of the constructor, so it is written before `entered_` lets the constructor
    // return.
    ok = SUCCEEDED(hr);
    entered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return stop_; });
    lock.unlock();
    if (SUCCEEDED(hr)) CoUninitialize();
  });
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this] { return entered_; });
  ok_ = ok;
}

WasapiApartment::~WasapiApartment() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

}  // namespace kelcast
