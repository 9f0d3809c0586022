// The multimedia device notification interface (the SDK's on Windows, ours
// shaped like it elsewhere): the audio system calls it on its own
// notification thread when devices come, go or the default device changes.
#pragma once

#include "platform/audio/ComBase.h"

#ifdef _WIN32
#include <mmdeviceapi.h>
#else
enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

struct PROPERTYKEY {
  GUID fmtid{};
  DWORD pid = 0;
};

class IMMNotificationClient : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                           LPCWSTR defaultDeviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId,
                                                           const PROPERTYKEY key) = 0;
};
#endif  // _WIN32
