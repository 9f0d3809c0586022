// Stand-in for the endpoint volume notification interface: the audio system
// calls OnNotify on its own notification thread after a volume or mute change.
#pragma once

#include "platform/audio/ComBase.h"

struct AUDIO_VOLUME_NOTIFICATION_DATA {
  GUID guidEventContext{};
  BOOL bMuted = 0;
  float fMasterVolume = 1.0f;
  uint32_t nChannels = 0;
  float afChannelVolumes[1] = {1.0f};
};

class IAudioEndpointVolumeCallback : public IUnknown {
 public:
  virtual HRESULT OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* notify) = 0;
};
