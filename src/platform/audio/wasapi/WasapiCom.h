// COM on the threads that call into the WASAPI back end. Every public entry
// joins the calling thread to the multithreaded apartment for its duration
// (WasapiComScope); the audio objects are free-threaded, so a pointer taken on
// one thread is used on another. WasapiAudioSystem keeps the apartment itself
// alive (WasapiApartment) while anything of it exists.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

namespace kelcast {

template <typename T>
using ComPtr = Microsoft::WRL::ComPtr<T>;

class WasapiComScope {
 public:
  WasapiComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~WasapiComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  WasapiComScope(const WasapiComScope&) = delete;
  WasapiComScope& operator=(const WasapiComScope&) = delete;
  // A thread already in a single-threaded apartment (RPC_E_CHANGED_MODE) may
  // still call the free-threaded audio objects.
  bool Ok() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  const HRESULT hr_;
};

// "0x88890003", for log lines.
inline std::string HrText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

}  // namespace kelcast
