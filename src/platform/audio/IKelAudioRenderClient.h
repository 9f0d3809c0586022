// Render service of a started IKelAudioClient, used by the silent player.
#pragma once

#include <cstdint>

namespace kelcast {

class IKelAudioRenderClient {
 public:
  virtual ~IKelAudioRenderClient() = default;
  // Frames written but not yet played.
  [[nodiscard]] virtual bool GetCurrentPadding(uint32_t* frames) = 0;
  // Room for `frames` interleaved float frames, valid until ReleaseBuffer.
  [[nodiscard]] virtual bool GetBuffer(uint32_t frames, float** data) = 0;
  // flags: 0 or AUDCLNT_BUFFERFLAGS_SILENT (the data is then ignored).
  [[nodiscard]] virtual bool ReleaseBuffer(uint32_t frames, uint32_t flags) = 0;
};

}  // namespace kelcast
