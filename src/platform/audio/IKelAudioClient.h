// One shared-mode stream on an endpoint: loopback capture of what it plays, or
// rendering to it. Owned and used by one thread. Every call fails (false) once
// the endpoint has gone away; the caller then ends its cycle and starts over.
#pragma once

#include <cstdint>

#include "platform/audio/IKelAudioCaptureClient.h"
#include "platform/audio/IKelAudioRenderClient.h"
#include "platform/audio/KelAudioFormat.h"

namespace kelcast {

class IKelAudioClient {
 public:
  virtual ~IKelAudioClient() = default;
  // Default engine period, 100-ns units.
  [[nodiscard]] virtual bool GetDevicePeriod(int64_t* defaultPeriodHns) = 0;
  [[nodiscard]] virtual bool GetMixFormat(KelAudioMixFormat* format) = 0;
  // loopback: capture what the endpoint plays; otherwise render to it.
  // bufferDurationHns 0 lets the engine choose.
  [[nodiscard]] virtual bool Initialize(bool loopback, int64_t bufferDurationHns,
                                        const KelAudioMixFormat& format) = 0;
  [[nodiscard]] virtual bool GetBufferSize(uint32_t* frames) = 0;
  [[nodiscard]] virtual bool Reset() = 0;
  [[nodiscard]] virtual bool Start() = 0;
  [[nodiscard]] virtual bool Stop() = 0;
  // Owned by this client; null unless initialised for loopback (resp. render).
  virtual IKelAudioCaptureClient* GetCaptureClient() = 0;
  virtual IKelAudioRenderClient* GetRenderClient() = 0;
};

}  // namespace kelcast
