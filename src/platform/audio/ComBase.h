// The few COM shapes the audio notification interfaces need. On Windows they
// are the SDK's own; elsewhere ours, shaped like them. Objects handed to the
// audio system are reference counted the COM way: the system AddRefs what it
// keeps and Releases it when unregistered. Every COM method is declared
// STDMETHODCALLTYPE (the system's calling convention on 32-bit Windows).
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

#ifdef _WIN32
#include <unknwn.h>
#else
#define STDMETHODCALLTYPE

using HRESULT = int32_t;
using ULONG = uint32_t;
using REFIID = const GUID&;
using LPCWSTR = const wchar_t*;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);

// Interface identifiers, with the values the system gives them.
constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr GUID IID_IAudioEndpointVolumeCallback{
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};
constexpr GUID IID_IMMNotificationClient{
    0x7991EEC9, 0x7E89, 0x4D85, {0x83, 0x90, 0x6C, 0x70, 0x3C, 0xEC, 0x60, 0xC0}};

class IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;

 protected:
  // Lifetime goes through Release.
  virtual ~IUnknown() = default;
};
#endif  // _WIN32
