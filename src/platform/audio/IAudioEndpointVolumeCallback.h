// The endpoint volume notification interface (the SDK's on Windows, ours
// shaped like it elsewhere): the audio system calls OnNotify on its own
// notification thread after a volume or mute change.
#pragma once

#include "platform/audio/ComBase.h"

#ifdef _WIN32
#include <endpointvolume.h>
#else
struct AUDIO_VOLUME_NOTIFICATION_DATA {
  GUID guidEventContext{};
  BOOL bMuted = 0;
  float fMasterVolume = 1.0f;
  uint32_t nChannels = 0;
  float afChannelVolumes[1] = {1.0f};
};

class IAudioEndpointVolumeCallback : public IUnknown {
 public:
  virtual HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) = 0;
};
#endif  // _WIN32
